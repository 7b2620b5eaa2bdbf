# Writes `content` to `path` only when it differs from what is there, so an unchanged generated
# source keeps its time stamp and compiles nothing.
function(write_if_changed path content)
  set(current "")
  if(EXISTS "${path}")
    file(READ "${path}" current)
  endif()
  if(NOT current STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()
