# Writes a C++ source holding the shell's bridge script (web/src/shell/bridgeScript.js) as one raw
# string, so the shell carries it without reading files at run time. Run at build time:
#   cmake -DINPUT=<bridgeScript.js> -DOUTPUT=<generated .cpp> -P embed_bridge_script.cmake
# The script stays apart from the page's embedded files: it is not served from web/dist and has no
# place in the content-security policy.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "embed_bridge_script.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()
file(READ "${INPUT}" text)
set(delimiter "VARELUNE_JS")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string end )${delimiter}\"")
endif()
string(FIND "${text}" "@MODE@" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "${INPUT} has no @MODE@ placeholder")
endif()
set(source "// Generated from web/src/shell/bridgeScript.js by app/tools/embed_bridge_script.cmake.
#include <string_view>

namespace varelune::shell::bridge {

extern const std::string_view SCRIPT_SOURCE;
const std::string_view SCRIPT_SOURCE = R\"${delimiter}(${text})${delimiter}\";

}  // namespace varelune::shell::bridge
")
include("${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake")
write_if_changed("${OUTPUT}" "${source}")
