# Precompiled headers (-DPRECOMPILE_HEADERS=ON, as the test script
# configures). Nearly every unit of the editor's code and of its tests reads
# the same Qt and standard headers first, and parsing them is some half of an
# unoptimised unit's time. A few host targets compile those headers once and
# every target that links the widgets reuses them; other targets are left
# as they are. Off by default: a compiler cache cannot keep such units.
option(PRECOMPILE_HEADERS "Compile the common Qt and standard headers once" OFF)

set(PCH_STANDARD_HEADERS <algorithm> <functional> <map> <memory> <optional> <string> <vector>)
set(PCH_QT_HEADERS
  <QString> <QStringList> <QList> <QObject> <QPointer> <QDateTime> <QDir> <QFileInfo> <QLocale>
  <QTimer> <QApplication> <QDialog> <QHeaderView> <QVBoxLayout> <QHBoxLayout> <QAction>
  <QKeyEvent> <QPainter> <QLabel> <QAbstractTableModel> <QToolButton> <QStyle> <QScreen>
  <QTreeView> <QTableView> <QLineEdit> <QComboBox> <QCheckBox> <QPushButton> <QMenu>
  <QMessageBox>)

# A host of the headers for the targets of the calling folder and below, so
# that it is compiled with their options. WITH_GTEST adds the test library's
# header, for test programs.
function(add_precompiled_headers_host name)
  if(NOT PRECOMPILE_HEADERS)
    return()
  endif()
  cmake_parse_arguments(ARG "WITH_GTEST" "" "" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// The precompiled headers' own unit.\n")
  add_library(${name} OBJECT "${source}")
  target_link_libraries(${name} PRIVATE Qt6::Widgets)
  set(headers ${PCH_STANDARD_HEADERS} ${PCH_QT_HEADERS})
  if(ARG_WITH_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
endfunction()

# Whether a target links the widgets and the test library, through our own
# targets' link lists.
function(_precompiled_links target out_widgets out_gtest)
  set(widgets OFF)
  set(gtest OFF)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "Qt6::Widgets")
      set(widgets ON)
    elseif(item MATCHES "^GTest::")
      set(gtest ON)
    elseif(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        get_target_property(type ${item} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
          get_target_property(links ${item} LINK_LIBRARIES)
          if(links)
            list(APPEND queue ${links})
          endif()
        endif()
        get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
        if(links)
          list(APPEND queue ${links})
        endif()
      endif()
    endif()
  endwhile()
  set(${out_widgets} ${widgets} PARENT_SCOPE)
  set(${out_gtest} ${gtest} PARENT_SCOPE)
endfunction()

function(_precompiled_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _precompiled_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every target that links the widgets reuses the host made in its part of the
# tree: the tests' host (with the test library) for test programs, the top
# one for the rest. Called once, after every folder is added.
function(apply_precompiled_headers)
  if(NOT PRECOMPILE_HEADERS)
    return()
  endif()
  _precompiled_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    if(target MATCHES "^pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    _precompiled_links(${target} widgets gtest)
    if(NOT widgets)
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    string(FIND "${dir}/" "${CMAKE_SOURCE_DIR}/tests/" in_tests)
    if(in_tests EQUAL 0)
      if(gtest)
        target_precompile_headers(${target} REUSE_FROM pch_tests)
      endif()
    elseif(NOT gtest)
      target_precompile_headers(${target} REUSE_FROM pch_editor)
    endif()
  endforeach()
endfunction()
