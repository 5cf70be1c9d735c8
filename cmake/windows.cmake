# The Windows shape, as on the terminal: HostLink.dll, which imports every
# terminal operation from WandLib.dll by its ordinal and nothing else from it,
# and WandLib.dll, the emulated terminal over the Win32 layer, exporting each
# operation at its ordinal through platform/win32/WandLib.def. Both link the
# compiler's runtime statically, so they need only system DLLs.
set(HOSTLINK_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
set(hostlink_def ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/WandLib.def)

file(GLOB HOSTLINK_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/*.cpp)
add_library(hostlink_win32 OBJECT ${HOSTLINK_TERMINAL_SOURCES} ${HOSTLINK_WIN32_SOURCES})
target_include_directories(hostlink_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
# Without link-time optimisation: the .def names the exports, which the
# optimiser cannot see as used and would drop.
set(hostlink_win32_flags ${HOSTLINK_LIB_FLAGS})
list(REMOVE_ITEM hostlink_win32_flags -flto=auto -ffat-lto-objects)
target_compile_options(hostlink_win32 PRIVATE ${hostlink_win32_flags})
# Windows 7 and later: GetTickCount64, PROCESS_QUERY_LIMITED_INFORMATION.
target_compile_definitions(hostlink_win32 PUBLIC _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
set(HOSTLINK_WIN32_SYSTEM_LIBS ws2_32 user32)

add_library(wandlib SHARED $<TARGET_OBJECTS:hostlink_win32> ${hostlink_def})
set_target_properties(wandlib PROPERTIES OUTPUT_NAME WandLib PREFIX "" IMPORT_PREFIX "lib")
target_link_libraries(wandlib PRIVATE ${HOSTLINK_WIN32_SYSTEM_LIBS})
target_link_options(wandlib PRIVATE ${HOSTLINK_STATIC_RUNTIME} -Wl,--no-undefined)

# The import library HostLink.dll links: the same ordinals, without names, so
# every import is by ordinal.
set(hostlink_ordinal_def ${CMAKE_CURRENT_BINARY_DIR}/WandLib-ordinals.def)
file(READ ${hostlink_def} hostlink_def_text)
string(REGEX REPLACE "(@[0-9]+)" "\\1 NONAME" hostlink_def_text "${hostlink_def_text}")
file(WRITE ${hostlink_ordinal_def} "${hostlink_def_text}")
set(hostlink_ordinal_lib ${CMAKE_CURRENT_BINARY_DIR}/libWandLib-ordinals.a)
set(hostlink_dlltool_machine i386:x86-64)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(hostlink_dlltool_machine i386)
endif()
add_custom_command(OUTPUT ${hostlink_ordinal_lib}
  COMMAND ${CMAKE_DLLTOOL} --machine ${hostlink_dlltool_machine} --input-def ${hostlink_ordinal_def}
          --dllname WandLib.dll --output-lib ${hostlink_ordinal_lib}
  DEPENDS ${hostlink_def}
  COMMENT "Import library of WandLib.dll by ordinal")
add_custom_target(wandlib_ordinals DEPENDS ${hostlink_ordinal_lib})

# The library core as HostLink.dll asks the system for its version.
add_library(hostlink_core_dll OBJECT ${HOSTLINK_CORE_SOURCES})
target_include_directories(hostlink_core_dll PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_compile_options(hostlink_core_dll PRIVATE ${HOSTLINK_LIB_FLAGS})
target_compile_definitions(hostlink_core_dll PUBLIC HOSTLINK_BUILDING HOSTLINK_SYSTEM_VERSION)

add_library(hostlink SHARED $<TARGET_OBJECTS:hostlink_core_dll>)
set_target_properties(hostlink PROPERTIES OUTPUT_NAME HostLink PREFIX "" IMPORT_PREFIX "lib")
add_dependencies(hostlink wandlib_ordinals wandlib)
target_link_libraries(hostlink PRIVATE ${hostlink_ordinal_lib})
target_link_options(hostlink PRIVATE ${HOSTLINK_STATIC_RUNTIME} -Wl,--no-undefined ${HOSTLINK_LTO_FLAGS})

# Core and terminal in one static library, for the tests that reach inside.
add_library(hostlink_static STATIC $<TARGET_OBJECTS:hostlink_core> $<TARGET_OBJECTS:hostlink_win32>)
set_target_properties(hostlink_static PROPERTIES OUTPUT_NAME hostlink)
target_link_libraries(hostlink_static INTERFACE ${HOSTLINK_WIN32_SYSTEM_LIBS})
target_compile_definitions(hostlink_static INTERFACE HOSTLINK_STATIC)
