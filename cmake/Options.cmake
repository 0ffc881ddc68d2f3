# Warnings and sanitizers apply to every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(MAPSEND_WERROR)
    add_compile_options(-Werror)
endif()

if(NOT MAPSEND_SANITIZE STREQUAL "")
    # g++'s flow analysis reports false positives inside libstdc++ once sanitizers instrument it.
    add_compile_options(-Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-array-bounds)
endif()
if(MAPSEND_SANITIZE STREQUAL "asan")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(MAPSEND_SANITIZE STREQUAL "tsan")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT MAPSEND_SANITIZE STREQUAL "")
    message(FATAL_ERROR "MAPSEND_SANITIZE must be empty, asan or tsan")
endif()

# Installed programs find their libraries relative to themselves.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/mapsend")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
