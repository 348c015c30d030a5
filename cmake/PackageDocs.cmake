# What a Debian package carries beside the program, made from their sources in the tree: the
# manual page and the changelog compressed as Debian wants them (gzip -9n: no name and no time
# stamp, so that the same sources give the same package), and the copyright file in Debian's
# machine-readable format with the text of LICENSE.
find_program(NODEBANK_GZIP gzip REQUIRED)
set(NODEBANK_DOCS_DIR ${PROJECT_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${NODEBANK_DOCS_DIR})

# The changelog and the AppStream releases name the version the project builds.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^nodebank \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "data/debian/changelog begins with '${changelog_top}'; "
                        "its first entry must be for version ${PROJECT_VERSION}")
endif()
file(READ ${PROJECT_SOURCE_DIR}/data/nodebank.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "data/nodebank.metainfo.xml has no <release> for version ${PROJECT_VERSION}")
endif()

# LICENSE: a title, the copyright line, then the paragraphs of the license text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is not the MIT license text with one copyright line")
endif()
set(NODEBANK_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " NODEBANK_LICENSE_TEXT " ${license_text}")
configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright.in ${NODEBANK_DOCS_DIR}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/data/debian/changelog
             ${PROJECT_SOURCE_DIR}/data/nodebank.metainfo.xml)

set(compressed)
foreach(source docs/nodebank.1 data/debian/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${NODEBANK_DOCS_DIR}/${name}.gz
        COMMAND sh -c "'${NODEBANK_GZIP}' -9n -c \"$1\" > \"$2\"" gzip
                ${PROJECT_SOURCE_DIR}/${source} ${NODEBANK_DOCS_DIR}/${name}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/${source}
        COMMENT "Compressing ${source}"
        VERBATIM)
    list(APPEND compressed ${NODEBANK_DOCS_DIR}/${name}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${compressed})

install(FILES ${NODEBANK_DOCS_DIR}/nodebank.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${NODEBANK_DOCS_DIR}/changelog.gz ${NODEBANK_DOCS_DIR}/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
