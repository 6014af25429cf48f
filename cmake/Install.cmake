# `cmake --install`: the application as an install tree.
#   bin/vesper
#   share/applications/app.vesper.Vesper.desktop
#   share/icons/hicolor/scalable/apps/vesper.svg
#   share/vesper/models/ggml-small.bin   (component "model", when the build has it)
#   share/doc/vesper/README.md
# The folder holding bin/vesper is the installed application, which the
# self-updater replaces file by file.
install(TARGETS vesper RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.vesper.Vesper.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vesper.svg
  DESTINATION share/icons/hicolor/scalable/apps)

# The embedded model is whatever scripts/embedded-model.sh put into
# <build>/models/ by install time.
install(CODE "
  set(_model \"${CMAKE_BINARY_DIR}/models/ggml-small.bin\")
  if(EXISTS \"\${_model}\")
    file(INSTALL \"\${_model}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/vesper/models\")
  endif()
" COMPONENT model)

# The README, which the permissions card opens as the help on what the desktop
# must offer (share/doc/vesper/README.md beside bin/).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vesper)
