# The teleconference module: every .cpp of its four folders. Built twice from
# the same objects: the shared object the host loads (only _INIT__TELECON
# exported, host symbols taken from the process) and a static library that
# white-box tests link directly.
file(GLOB TELECON_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/module/*.cpp
  ${CMAKE_SOURCE_DIR}/channels/*.cpp
  ${CMAKE_SOURCE_DIR}/moderation/*.cpp
  ${CMAKE_SOURCE_DIR}/person/*.cpp)

if(NOT TELECON_SOURCES)
  return()
endif()

add_library(telecon_objects OBJECT ${TELECON_SOURCES})
set_target_properties(telecon_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(telecon MODULE $<TARGET_OBJECTS:telecon_objects>)
set_target_properties(telecon PROPERTIES PREFIX "" OUTPUT_NAME telecon)

add_library(telecon_static STATIC $<TARGET_OBJECTS:telecon_objects>)
# The test harness refers to the linked copy's entry weakly, which alone would
# not pull it out of the archive; every executable that links it takes it.
target_link_options(telecon_static INTERFACE "LINKER:--undefined=_INIT__TELECON")
