# Run by `cmake --install`: writes the desktop entry with the installed program's path and links
# PREFIX/bin/varelune to it (a relative link, so the prefix itself may move).

# The path as one argument of Exec: quoted when it holds a character the entry's command line
# reserves, then escaped as the value of a string key.
function(desktop_exec_argument path out)
  set(arg "${path}")
  if(NOT arg MATCHES "^[A-Za-z0-9/._+,@=-]+$")
    string(REPLACE "\\" "\\\\" arg "${arg}")
    string(REPLACE "\"" "\\\"" arg "${arg}")
    string(REPLACE "`" "\\`" arg "${arg}")
    string(REPLACE "$" "\\$" arg "${arg}")
    set(arg "\"${arg}\"")
  endif()
  string(REPLACE "\\" "\\\\" arg "${arg}")
  string(REPLACE "%" "%%" arg "${arg}")
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

desktop_exec_argument("${CMAKE_INSTALL_PREFIX}/${INSTALL_FOLDER}/varelune" DESKTOP_EXEC)
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${DESKTOP_FILE_NAME}")
message(STATUS "Installing: ${entry}")
configure_file("${DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/varelune")
set(target "../${INSTALL_FOLDER}/varelune")
if(IS_SYMLINK "${link}")
  file(READ_SYMLINK "${link}" existing)
  if(NOT existing STREQUAL target)
    message(FATAL_ERROR "${link} links to ${existing}, not to Varelune: not replacing it")
  endif()
elseif(EXISTS "${link}")
  message(FATAL_ERROR "${link} exists and is not a link to Varelune: not replacing it")
endif()
file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
message(STATUS "Installing: ${link}")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
