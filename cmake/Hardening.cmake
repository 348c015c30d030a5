# The hardening a Debian package gets from dpkg-buildflags, for every build: a stack
# protector, format strings checked, bounds-checked libc calls, and relocations made read-only
# and bound at start-up. _FORTIFY_SOURCE works only with optimisation, and the sanitizers
# check the same calls themselves (and better), so it is left out of their builds.
option(NODEBANK_HARDEN "Build with the hardening flags of Debian packages" ON)
if(NODEBANK_HARDEN)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    if(NOT NODEBANK_SANITIZE)
        set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
        # -U first: a compiler that defines it already would warn about the redefinition.
        add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
    endif()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
