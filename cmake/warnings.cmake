# Warnings are set per target, so that nothing leaks into other projects.
function(extract_tile_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
    if(EXTRACT_TILE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
