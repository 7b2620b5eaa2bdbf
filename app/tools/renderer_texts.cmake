# The texts the harmony renderer fingerprint covers, in their fixed order: every source of
# app/src/models and app/src/processing grouped by module (path order within a module, files of no
# listed module last), then the stretcher's procedural wrapper, its installed C++ header and the
# lock list of library versions found at configure time. Included by app/CMakeLists.txt; sets
# RENDERER_TEXT_FILES.

set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)
file(GLOB_RECURSE _all CONFIGURE_DEPENDS RELATIVE ${_src}
     ${_src}/models/*.h ${_src}/models/*.cpp ${_src}/processing/*.h ${_src}/processing/*.cpp)
list(SORT _all)

# One entry a module, each a '|'-separated list of path patterns.
set(_modules
  "^models/"
  "^processing/analysis/analysis\\.|^processing/analysis/pitch\\."
  "^processing/codec/"
  "^processing/harmony/"
  "^processing/analysis/octave\\."
  "^processing/automation/|^processing/render/"
  "^processing/analysis/note_edits\\."
  "^processing/passes/note_timing\\.|^processing/passes/voiced_time_refiner\\."
  "^processing/passes/note_gain\\."
  "^processing/passes/quantization\\."
  "^processing/analysis/vibrato\\."
  "^processing/shift/voice_shift\\.|^processing/shift/cell_source_voice\\."
  "^processing/shift/stretcher\\.|^processing/shift/stretcher_driver\\.|^processing/shift/cell_source"
  "^processing/shift/stretcher_cells\\.")

set(RENDERER_TEXT_FILES)
set(_left ${_all})
foreach(_pattern ${_modules})
  string(REPLACE "|" ";" _alternatives "${_pattern}")
  set(_taken)
  foreach(_file ${_left})
    foreach(_alt ${_alternatives})
      if(_file MATCHES "${_alt}")
        list(APPEND _taken ${_file})
        break()
      endif()
    endforeach()
  endforeach()
  foreach(_file ${_taken})
    list(APPEND RENDERER_TEXT_FILES ${_src}/${_file})
    list(REMOVE_ITEM _left ${_file})
  endforeach()
endforeach()
foreach(_file ${_left})
  list(APPEND RENDERER_TEXT_FILES ${_src}/${_file})
endforeach()

find_path(RUBBERBAND_HEADER_DIR rubberband/RubberBandStretcher.h HINTS ${RUBBERBAND_INCLUDE_DIRS})
list(APPEND RENDERER_TEXT_FILES ${RUBBERBAND_HEADER_DIR}/rubberband/rubberband-c.h
                                ${RUBBERBAND_HEADER_DIR}/rubberband/RubberBandStretcher.h)

set(_lock "fftw3 ${FFTW3_VERSION}\nnlohmann_json ${nlohmann_json_VERSION}\nopenssl ${OPENSSL_VERSION}\nrubberband ${RUBBERBAND_VERSION}\n")
set(_lock_file ${VARELUNE_GENERATED_DIR}/renderer_lock.txt)
set(_lock_now "")
if(EXISTS ${_lock_file})
  file(READ ${_lock_file} _lock_now)
endif()
if(NOT _lock_now STREQUAL _lock)
  file(WRITE ${_lock_file} "${_lock}")
endif()
list(APPEND RENDERER_TEXT_FILES ${_lock_file})
