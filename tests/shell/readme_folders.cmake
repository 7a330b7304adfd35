# The README tells a user where to find every folder the program makes for them: the data folder
# and each account's recordings and voicemails.
# Run as: cmake -DSOURCE_DIR=<project> -P readme_folders.cmake
file(READ ${SOURCE_DIR}/README.md readme)
foreach(folder "$XDG_DATA_HOME/ZOR Client" "$HOME/ZOR Client/<user>_<server>/Recordings"
               "$HOME/ZOR Client/<user>_<server>/Voicemails")
  string(FIND "${readme}" "${folder}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not name ${folder}")
  endif()
endforeach()
