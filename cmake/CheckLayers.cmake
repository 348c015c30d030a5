# Fails when a file of a layer includes a layer it may not use (run with -DSOURCE_DIR=src):
# each folder of src/ may include itself and the folders listed for it; the program's own files
# at the top of src/ may include any.
cmake_minimum_required(VERSION 3.25)

set(allowed_core core)
set(allowed_db core db)
set(allowed_tree core tree)
set(allowed_ui core db tree ui)

get_filename_component(source "${SOURCE_DIR}" ABSOLUTE)
set(violations "")
foreach(layer core db tree ui)
    file(GLOB files "${source}/${layer}/*.h" "${source}/${layer}/*.cpp")
    foreach(file ${files})
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^[^\"]*\"([A-Za-z_]+)/.*$" "\\1" used "${line}")
            if(NOT used IN_LIST allowed_${layer})
                file(RELATIVE_PATH name "${source}" "${file}")
                string(APPEND violations "\n  src/${name}: ${line} (${layer} may use: ${allowed_${layer}})")
            endif()
        endforeach()
    endforeach()
endforeach()
if(violations)
    message(FATAL_ERROR "A layer includes one it may not use:${violations}")
endif()
