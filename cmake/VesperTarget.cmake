# Compiler settings shared by every target of Vesper's own code.
function(vesper_target_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VESPER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_KEYWORDS QT_NO_URL_CAST_FROM_STRING QT_NO_FOREACH)
  if(VESPER_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # GCC's flow analysis gives false "maybe uninitialized" and "array bounds"
    # reports under the sanitizers (for example on QByteArray's shared empty
    # data); AddressSanitizer checks every access at run time instead.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-array-bounds)
  endif()
endfunction()

# vesper_layer(<folder> [BELOW <folders...>] [LIBS <libraries...>])
#
# The static library vesper_<folder> of src/<folder>/, linked on the layers
# it names. Its users see its headers as "<folder>/…" through an include
# root that holds this folder alone, so a file sees exactly its own folder
# and the layers below it that it links: an include of any other folder
# fails to compile (tests/layers shows it).
function(vesper_layer folder)
  cmake_parse_arguments(L "" "" "BELOW;LIBS" ${ARGN})
  set(name vesper_${folder})
  add_library(${name} STATIC)
  vesper_target_settings(${name})
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
  foreach(below IN LISTS L_BELOW)
    target_link_libraries(${name} PUBLIC vesper_${below})
  endforeach()
  if(L_LIBS)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  endif()
endfunction()

# vesper_automoc_if_needed(<target> <sources...>)
#
# Runs moc on <target> only when one of its sources, or a header of the same
# name beside a source, declares a QObject or gadget: most tests and
# benchmarks declare none, and each automoc pass is one more step and one
# more compile per executable.
function(vesper_automoc_if_needed target)
  set(needed OFF)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(dir ${path} DIRECTORY)
    get_filename_component(base ${path} NAME_WE)
    foreach(file IN ITEMS ${path} ${dir}/${base}.h)
      if(EXISTS ${file})
        file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        if(hits)
          set(needed ON)
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC ${needed} AUTOUIC OFF AUTORCC OFF)
endfunction()
