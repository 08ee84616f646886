# Sources compiled on their own although their target is a unity build.
set(zr_unity_own_unit
  # These compile the lane functions of a header for AVX2 between ZR_AVX2_BEGIN
  # and ZR_AVX2_END; in a unity file the header was read before, without it.
  ruvi/internal/raster/paint8.cpp
  ruvi/internal/raster/shape8.cpp
  # These still share a name at file scope (in an anonymous namespace or static)
  # with another source of their target; renaming it takes a source off the list.
  app/ocr_debug.cpp
  app/region.cpp
  app/settings_model.cpp
  app/vocab_browse.cpp
  internal/core/vocab_bench.cpp
  standin/AppKit/application.cpp
  standin/AppKit/controller.cpp
  standin/AppKit/cursor.cpp
  standin/AppKit/dragging.cpp
  standin/AppKit/panels.cpp
  standin/AppKit/pasteboard.cpp
  standin/AppKit/popover.cpp
  standin/AppKit/statusbar.cpp
  standin/AppKit/textinput.cpp
  standin/desktop/appearance.cpp
  standin/desktop/assistive.cpp
  standin/desktop/cursor.cpp
  standin/desktop/devices.cpp
  standin/desktop/hotkeys.cpp
  standin/desktop/inputmethod.cpp
  standin/desktop/machine.cpp
  standin/desktop/notifications.cpp
  standin/desktop/pasteboard.cpp
  standin/desktop/shell.cpp
  standin/desktop/user.cpp
)

foreach(src IN LISTS zr_unity_own_unit)
  # The property belongs to the folder whose CMakeLists.txt lists the source: the
  # source's own folder or the nearest one above it with a CMakeLists.txt.
  get_filename_component(dir ${PROJECT_SOURCE_DIR}/${src} DIRECTORY)
  while(NOT EXISTS ${dir}/CMakeLists.txt)
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
  set_source_files_properties(${PROJECT_SOURCE_DIR}/${src} DIRECTORY ${dir}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()

# Static libraries linked into more than one shared library compile source by
# source: a shared library then takes in only the objects it uses. From a unity
# object it would take the neighbours too, and an exported global (an error
# sentinel) defined in two libraries loaded together is one symbol registered
# twice, which AddressSanitizer's ODR check reports and the program aborts on.
set_target_properties(base ncnn_engine standin_Metal_gpu ruvi_gpu_shader PROPERTIES UNITY_BUILD OFF)
