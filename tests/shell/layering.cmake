# No folder below the shell includes a shell header, and none below the controller includes a
# controller header: every include runs from a higher floor down.
# Run as: cmake -DSOURCE_DIR=<project> -P layering.cmake
set(below_controller core platform database messaging ipkts media desktop)
set(offences "")

function(check upper)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
    foreach(path IN LISTS files)
      file(STRINGS ${path} lines REGEX "^#include \"${upper}/")
      file(RELATIVE_PATH name ${SOURCE_DIR} ${path})
      foreach(line IN LISTS lines)
        list(APPEND offences "${name}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  set(offences ${offences} PARENT_SCOPE)
endfunction()

check(shell ${below_controller} controller)
check(controller ${below_controller})
if(offences)
  list(JOIN offences "\n" text)
  message(FATAL_ERROR "Includes from a lower floor up:\n${text}")
endif()
