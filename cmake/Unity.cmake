# Unity builds (-DCMAKE_UNITY_BUILD=ON, as the test script configures)
# compile a target's sources a few at a time in one unit. A source whose
# file-local helpers share a name with another source of its target is
# compiled on its own instead; each line names the folder that creates the
# target and the source, both from the top of the tree.
set(UNITY_SOLO_SOURCES
  "ui ui/common/KeyboardStatePanel.cpp"
  "ui ui/dialogs/OptionsForm.cpp"
  "ui ui/editors/ProductSizeModel.cpp"
  "ui ui/main/MainFormCommands.cpp"
  "ui ui/main/VehicleListModel.cpp"
  "ui ui/wizards/ImportWizard.cpp"
  "ui ui/wizards/xlsreader/XlsDecoder.cpp"
  "server server/services/VehicleService.cpp"
  "tests/core/appdata tests/core/appdata/PrintingSystemTest.cpp"
  "tests/core/datatables tests/core/datatables/TypedRulesTest.cpp"
  "tests/core/util tests/core/util/SystemFuncsTest.cpp"
  "tests/server tests/server/ProductServiceTest.cpp"
  "tests/ui tests/ui/common/GridRelativeDatesTest.cpp"
  "tests/ui tests/ui/frames/FeaturesAndImagesTest.cpp"
  "tests/ui tests/ui/main/MainFormTest.cpp"
  "tests/ui tests/ui/pickers/VehicleBrowseFormTest.cpp"
)

function(apply_unity_solo_sources)
  foreach(entry ${UNITY_SOLO_SOURCES})
    separate_arguments(parts UNIX_COMMAND "${entry}")
    list(GET parts 0 dir)
    list(GET parts 1 source)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${source} DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
