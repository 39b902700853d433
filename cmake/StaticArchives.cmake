# zv_prefer_static_archives(PATTERN ...)
# Points the imported library targets whose names match one of the regular
# expressions at the static archive beside their shared library, where one
# exists, so that everything linking them carries the code itself.
#
# Why: gRPC, protobuf and absl come as some eighty shared objects on Debian;
# loading and relocating them is most of the plugin's start-up time and a
# good part of its resident memory, while the executable uses a fraction of
# their code. The packages ship the same libraries as archives, and CMake
# orders archives by the dependency graph the imported targets already
# describe, so swapping the files is all it takes.
function(zv_prefer_static_archives)
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY IMPORTED_TARGETS)
  foreach(target IN LISTS targets)
    set(matched FALSE)
    foreach(pattern IN LISTS ARGN)
      if(target MATCHES "${pattern}")
        set(matched TRUE)
      endif()
    endforeach()
    get_target_property(type ${target} TYPE)
    if(NOT matched OR type STREQUAL "EXECUTABLE")
      continue()
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      # Found through pkg-config (re2): plain -l flags.
      get_target_property(flags ${target} INTERFACE_LINK_LIBRARIES)
      set(swapped "")
      set(dirs "")
      foreach(flag IN LISTS flags)
        if(flag MATCHES "^-L(.+)$")
          list(APPEND dirs "${CMAKE_MATCH_1}")
        elseif(flag MATCHES "^-l(.+)$")
          set(name "lib${CMAKE_MATCH_1}.a")
          foreach(dir IN LISTS dirs)
            if(EXISTS "${dir}/${name}")
              set(flag "${dir}/${name}")
              break()
            endif()
          endforeach()
        endif()
        list(APPEND swapped "${flag}")
      endforeach()
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${swapped}")
      continue()
    endif()
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE
                     IMPORTED_LOCATION_DEBUG)
      get_target_property(location ${target} ${property})
      # Two steps: the match must have set CMAKE_MATCH_1 before it is read.
      if(location MATCHES "^(.*/lib[^/]+)\\.so(\\.[0-9.]+)?$")
        set(archive "${CMAKE_MATCH_1}.a")
        if(EXISTS "${archive}")
          set_target_properties(${target} PROPERTIES ${property} "${archive}")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
