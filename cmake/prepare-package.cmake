# Runs in the package's staging tree, after installing and before packing:
# what Debian's own packaging does to every package.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

# Stripped as Debian strips executables, comment and note sections included.
file(GLOB programs "${root}/usr/bin/*")
foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_EXTRACT_TILE_STRIP}" --remove-section=.comment --remove-section=.note
                            "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The changelog's entries are signed by the package's maintainer, whoever
# that is set to be: each entry's trailer line names them.
set(changelog "${root}/usr/share/doc/extract-tile/changelog")
file(READ "${changelog}" entries)
string(REGEX REPLACE "\n -- [^\n]*>  " "\n -- ${CPACK_EXTRACT_TILE_MAINTAINER}  " entries "${entries}")
file(WRITE "${changelog}" "${entries}")

# Manual pages and the changelog are shipped compressed; -n leaves out the
# name and time, so that the package is reproducible.
file(GLOB_RECURSE pages "${root}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(file IN LISTS pages ITEMS "${changelog}")
    execute_process(COMMAND gzip -9n "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
