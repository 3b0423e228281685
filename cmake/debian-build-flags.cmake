# The flags Debian builds its own packages with: fortify, the stack
# protector, and a read-only relocation table bound at start (relro, now).
# dpkg-buildflags runs in the source directory, so the prefix map that it adds
# takes the source's path out of the binary, which keeps the package
# reproducible wherever it is built. dpkg-buildflags runs once for all the
# targets given.
function(extract_tile_debian_build_flags)
    # A cross build takes the flags of its target.
    set(host_arch)
    if(EXTRACT_TILE_DEBIAN_ARCH)
        set(host_arch DEB_HOST_ARCH=${EXTRACT_TILE_DEBIAN_ARCH})
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${host_arch}
                                dpkg-buildflags --get ${kind}
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE flags
                        OUTPUT_STRIP_TRAILING_WHITESPACE
                        COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        foreach(target IN LISTS ARGN)
            if(kind STREQUAL LDFLAGS)
                target_link_options(${target} PRIVATE ${flags})
            else()
                target_compile_options(${target} PRIVATE ${flags})
            endif()
        endforeach()
    endforeach()
endfunction()
