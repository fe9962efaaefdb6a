# kel_module(<target> <folder> [deps...])
#
# One static library per module folder. Sources are the folder's own *.cpp
# files (not its Tests/ or Bench/ subfolders). Tests/*.cpp become one GoogleTest
# program <target>_tests run by ctest; Bench/*.cpp one benchmark program
# <target>_bench. New files are picked up without editing this file.
#
# A Qt module says QT among its dependencies: its sources in subfolders one
# level deep (linux/, the UI's areas) join the library, moc and rcc run on it, main.cpp stays out (the program's own),
# and each Tests/*Tests.cpp becomes a program of its own, <target>_<file>,
# with one QApplication (Kel/Testing/KelTestQtMain.cpp) and the shared code of
# Tests/Support/ (that main compiles once for the offscreen programs and once
# for those on Xvfb). Its tests carry the label "ui" (offscreen) unless
# <target>_<file>_LABELS names others before the kel_module line (x11, wm,
# tray, dbus, webengine, e2e: the program then runs on a private Xvfb).
#
# With KEL_UNITY the library compiles as a unity build: its sources are
# #included a batch at a time into a few generated files, so the standard
# headers are parsed and their templates optimised once per batch instead of
# once per file. That asks two things of a library's sources: file-local
# helpers (anonymous namespace, static) are named uniquely within the module,
# and kernels compiled for an instruction set above the baseline keep their
# own objects (files named …Ssse3/Sse41/Sse42/Avx/ShaNi/AesNi, which
# scripts/isa-audit skips by name). A source whose file-local names clash
# with a neighbour's keeps its own object too: list it in
# KEL_UNITY_OWN_OBJECT below (scripts/unity-collisions finds most of them;
# a new module runs it once), or rename the helper. A target that cannot be
# built that way turns it off after its kel_module line:
#   set_target_properties(<target> PROPERTIES UNITY_BUILD OFF)
# Benchmark programs are never unity builds.
#
# A Qt module's library is a unity build in groups rather than batches: moc
# and rcc write sources of their own while the library builds, which must not
# share a unity file with the module's sources (so they have no group and
# compile alone), and the UI's many sources name their file-local helpers
# freely. At configure time scripts/unity-collisions --qt --groups sorts the
# module folder's sources and its subfolders' (main.cpp aside) into unity
# groups of at most KEL_UNITY_BATCH_SIZE in which no two files' file-local
# names meet. Qt's keywords are macros (slots, signals, emit): a source whose
# non-Qt headers use one as a name, read after a Qt header in the same unity
# file, goes into KEL_UNITY_OWN_OBJECT below.
#
# With KEL_UNITY_TESTS a module's test program (Tests/*.cpp) is a unity build
# too: a test file's time goes mostly to instantiating the same GoogleTest and
# container templates as its neighbours' (eight kel_utils test files: 48 CPU
# seconds one by one, 20 in one batch). Test files name their helpers freely,
# so at configure time scripts/unity-collisions --tests --groups sorts each
# program's test files into unity groups of at most KEL_UNITY_BATCH_SIZE in
# which no two files' file-local names meet; a clash the script misses and the
# compiler finds goes into KEL_UNITY_TESTS_OWN_OBJECT below, or has its helper
# renamed.
option(KEL_UNITY "Compile the module libraries as unity builds" OFF)
option(KEL_UNITY_TESTS "Compile the module test programs as unity builds" OFF)
set(KEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity file of a module library or test program")
# Sources (from the top of the tree) whose file-local helpers share names
# with an earlier source of their module: what scripts/unity-collisions
# prints, and the few it cannot see that the compiler found.
set(KEL_UNITY_OWN_OBJECT
    Kel/Audio/G711/KelG711EncoderPlugIn.cpp
    Kel/Audio/KelAppRendererAudioInfo.cpp
    Kel/Audio/KelAudioBuffer.cpp
    Kel/Audio/KelAudioMixer.cpp
    Kel/Audio/KelAudioNS.cpp
    Kel/Audio/KelAudioOldAgc.cpp
    Kel/Audio/KelAudioResampler.cpp
    Kel/Audio/KelAudioVad.cpp
    Kel/Audio/KelToneGenerator.cpp
    Kel/Client/KelClientMediaSession.cpp
    Kel/Client/KelClientMediaSessionBitRate.cpp
    Kel/Client/KelClientReceiver.cpp
    Kel/Client/KelClientSender.cpp
    Kel/Client/KelLocalParticipantCall.cpp
    Kel/Cmcp/PlugIn/KelCmcpServerMember.cpp
    Kel/Cmcp/PlugIn/KelCmcpServerSubscriber.cpp
    Kel/Cmcp/PlugIn/KelCmcpSubscription.cpp
    Kel/ConferenceServer/ConnMgr/KelCsConnMgrConn.cpp
    Kel/ConferenceServer/ContactMgr/KelCsContactMgrContact.cpp
    Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTcpTransport.cpp
    Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyUdpTransport.cpp
    Kel/DeviceManager/KelAudioCapturerManager.cpp
    Kel/DeviceManager/KelAudioFileCapturer.cpp
    Kel/DeviceManager/KelAudioPlaybackDevice.cpp
    Kel/DeviceManager/KelAudioPlaybackManager.cpp
    Kel/DeviceManager/KelAudioPlaybackStream.cpp
    Kel/DeviceManager/KelDesktopCapturer.cpp
    Kel/DeviceManager/KelDeviceManager.cpp
    Kel/DeviceManager/KelFileCapturer.cpp
    Kel/DeviceManager/KelVideoCapturer.cpp
    Kel/DeviceManager/KelVideoCapturerManager.cpp
    Kel/DeviceManager/KelWindowCapturer.cpp
    Kel/DeviceManager/Linux/KelAudioPulseBackEnd.cpp
    Kel/DeviceManager/Linux/KelDesktopCapturerX11.cpp
    Kel/DeviceManager/Linux/KelVideoV4l2Capturer.cpp
    Kel/DeviceManager/Linux/KelVideoV4l2Manager.cpp
    Kel/DeviceManager/Linux/KelWindowCapturerX11.cpp
    Kel/MediaPayload/KelFrameHistoryTracker.cpp
    Kel/MediaPayload/KelFrameRateTracker.cpp
    Kel/MediaPayload/KelMediaDescription.cpp
    Kel/MediaPayload/KelMediaMinMaxTracker.cpp
    Kel/MediaPayload/KelMediaPayload.cpp
    Kel/MediaPayload/KelUlpFecReceiver.cpp
    Kel/Os/KelCallerGuard.cpp
    Kel/Os/KelMallocAllocator.cpp
    Kel/Os/KelPoolAllocator.cpp
    Kel/Os/KelThreadPool.cpp
    Kel/Os/KelTimer.cpp
    Kel/Os/KelTimerLoop.cpp
    Kel/ProtocolStack/KelRemoteEntity.cpp
    Kel/ProtocolStack/KelTransaction.cpp
    Kel/ProtocolStack/KelTransactionConfig.cpp
    Kel/ProtocolStack/KelTransactionStatistics.cpp
    Kel/RateShaper/KelAbaAlgorithm.cpp
    Kel/RateShaper/KelBandwidthManager.cpp
    Kel/RateShaper/KelDelayDiffTracker.cpp
    Kel/RateShaper/KelRateShaper.cpp
    Kel/RateShaper/KelRateShaperPacketPath.cpp
    Kel/RateShaper/KelRateShaperQueue.cpp
    Kel/Rtp/KelRtcpPsfb.cpp
    Kel/Rtp/KelRtcpPsfbAfb.cpp
    Kel/Rtp/KelRtcpReports.cpp
    Kel/Rtp/KelRtcpRtpfb.cpp
    Kel/Rtp/KelRtcpSession.cpp
    Kel/Rtp/KelRtcpSessionFeedback.cpp
    Kel/Rtp/KelRtpSession.cpp
    Kel/Scip/PlugIn/KelScipSessionDialog.cpp
    Kel/Scip/PlugIn/KelScipSignalingStack.cpp
    Kel/Scip/PlugIn/KelScipSubscription.cpp
    Kel/Security/KelSha1.cpp
    Kel/Transport/KelPacketStreamFramer.cpp
    Kel/Transport/KelRtpStreamFramer.cpp
    Kel/Transport/KelSocketAddress.cpp
    Kel/Transport/KelTcpTransport.cpp
    Kel/Transport/KelUdpTransport.cpp
    Kel/Ui/KelUiLog.cpp
    # The call engine's headers it reads name members "slots", Qt's macro.
    Kel/Ui/Qt/KelClientStatisticsRows.cpp
    Kel/Utils/KelUtils.cpp
    Kel/Video/Common/KelColorConvertSse2.cpp
    Kel/Video/Common/KelPackedYuvSse2.cpp
    Kel/Video/Common/KelResampleSse2.cpp
    Kel/Video/Common/KelTFilter.cpp
    Kel/Video/Common/KelTFilterSse2.cpp
    Kel/Video/Common/KelYuv420Capture.cpp
    Kel/Video/H264/Codec/Common/KelDeblockFilterSse2.cpp
    Kel/Video/H264/Codec/Common/KelDeblockSse2.cpp
    Kel/Video/H264/Codec/Common/KelH264QuantSse2.cpp
    Kel/Video/H264/Codec/Common/KelH264Transform.cpp
    Kel/Video/H264/Codec/Common/KelH264Transform8x8Sse2.cpp
    Kel/Video/H264/Codec/Common/KelH264TransformSse2.cpp
    Kel/Video/H264/Codec/Common/KelH264VuiParams.cpp
    Kel/Video/H264/Codec/Common/KelImage.cpp
    Kel/Video/H264/Codec/Common/KelImageSse2.cpp
    Kel/Video/H264/Codec/Common/KelInterLayerPred.cpp
    Kel/Video/H264/Codec/Common/KelInterLayerSse2.cpp
    Kel/Video/H264/Codec/Common/KelInterpolate.cpp
    Kel/Video/H264/Codec/Common/KelInterpolateSse2.cpp
    Kel/Video/H264/Codec/Common/KelInterpolateAvx2.cpp
    Kel/Video/H264/Codec/Common/KelIntraPred.cpp
    Kel/Video/H264/Codec/Common/KelResidualUpsample.cpp
    Kel/Video/H264/Codec/Common/KelSlice.cpp
    Kel/Video/H264/Codec/Common/KelWeightedPred.cpp
    Kel/Video/H264/Codec/Decoder/KelH264DecoderDecode.cpp
    Kel/Video/H264/Codec/Encoder/KelH264EncResidual.cpp
    Kel/Video/H264/Codec/Encoder/KelH264EncResidualSse2.cpp
    Kel/Video/H264/Codec/Encoder/KelH264EncTLyrCfg.cpp
    Kel/Video/H264/Codec/Encoder/KelH264Encoder.cpp
    Kel/Video/H264/Codec/Encoder/KelH264EncoderLayerCoding.cpp
    Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.cpp
    Kel/Video/H264/Codec/Encoder/KelH264QPel.cpp
    Kel/Video/H264/Codec/Encoder/KelH264RateControl.cpp
    Kel/Xml/KelXsdParser.cpp
    Platform/KelPlatformX11.cpp
    Products/Client/ClientLib/Config/AppConfigurationStore.cpp
    Products/Client/ClientLib/Config/AppCryptography.cpp
    Products/Client/ClientLib/Support/AppStrings.cpp
    Products/Common/WpadClient/AppWpadPac.cpp
    Products/Common/WpadClient/AppWpadSystem.cpp
    Samples/AudioPluginSamples/RedPlugin/KelRedEncoderPlugIn.cpp
    Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.cpp
)
foreach(src IN LISTS KEL_UNITY_OWN_OBJECT)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
# Test sources whose clash the script cannot see (see KEL_UNITY_TESTS above).
set(KEL_UNITY_TESTS_OWN_OBJECT
    # Their Packet types meet an earlier file's Packet() helper.
    Kel/MediaPayload/Tests/KelUlpFecGStreamerPeerTest.cpp
    Kel/Video/H264/PlugIn/Client/Tests/KelSvcDecoderTest.cpp
)
if(KEL_UNITY_TESTS AND KEL_BUILD_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/unity-collisions --tests --groups
                          --batch ${KEL_UNITY_BATCH_SIZE}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE kel_test_groups
                  RESULT_VARIABLE kel_test_groups_result)
  if(NOT kel_test_groups_result EQUAL 0)
    message(FATAL_ERROR "scripts/unity-collisions --tests --groups failed")
  endif()
  # "<source> <group>" lines
  string(REPLACE "\n" ";" kel_test_groups "${kel_test_groups}")
  foreach(entry IN LISTS kel_test_groups)
    if(entry MATCHES "^([^ ]+) ([^ ]+)$")
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1} PROPERTIES UNITY_GROUP ${CMAKE_MATCH_2})
    endif()
  endforeach()
  foreach(src IN LISTS KEL_UNITY_TESTS_OWN_OBJECT)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endif()

# The Qt modules' library sources in their unity groups (KEL_UNITY, see
# above); moc's and rcc's outputs have no group and compile alone.
if(KEL_UNITY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/unity-collisions --qt --groups
                          --batch ${KEL_UNITY_BATCH_SIZE}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE kel_qt_groups
                  RESULT_VARIABLE kel_qt_groups_result)
  if(NOT kel_qt_groups_result EQUAL 0)
    message(FATAL_ERROR "scripts/unity-collisions --qt --groups failed")
  endif()
  # "<source> <group>" lines
  string(REPLACE "\n" ";" kel_qt_groups "${kel_qt_groups}")
  foreach(entry IN LISTS kel_qt_groups)
    if(entry MATCHES "^([^ ]+) ([^ ]+)$")
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1} PROPERTIES UNITY_GROUP ${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()

function(kel_module target folder)
  set(deps ${ARGN})
  set(qt OFF)
  if("QT" IN_LIST deps)
    set(qt ON)
    list(REMOVE_ITEM deps QT)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  if(qt)
    # A Qt module's sources may sit in subfolders by area (the desktop UI's
    # Bridge/, Controller/, ..., linux/), one level deep; its Tests/, Bench/,
    # Fuzz/ and resources/ are not library code. Headers are sources too, so
    # that moc learns of a new header at once.
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*/*.h
         ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(FILTER sub_srcs EXCLUDE REGEX "/${folder}/(Tests|Bench|Fuzz|resources)/")
    file(GLOB qrcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.qrc)
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    list(APPEND srcs ${sub_srcs} ${qrcs})
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
    if(qt)
      set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON UNITY_BUILD OFF)
      if(KEL_UNITY)
        # In the groups sorted above: only the module's own sources
        # have one; moc's and rcc's outputs have none and compile alone.
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
      endif()
      target_compile_options(${target} PRIVATE ${KEL_QT_SANITIZE_OPTIONS})
      kel_autogen_on_new_files(${target} ${srcs})
    elseif(KEL_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KEL_UNITY_BATCH_SIZE})
      # GCC warns when a type of a header holds a file-local type; in a unity
      # file every source is an included file, so a source's own record of
      # file-local parts would warn there and nowhere else.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
      foreach(src IN LISTS srcs)
        if(src MATCHES "(Ssse3|Sse41|Sse42|Avx|ShaNi|AesNi)[^/]*$")
          set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()

  if(KEL_BUILD_TESTS AND qt)
    kel_qt_tests(${target} ${folder})
  elseif(KEL_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Tests/*.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      # Where ctest runs the program; the ThreadSanitizer stage runs it there too.
      file(WRITE ${CMAKE_BINARY_DIR}/${target}_tests.workdir "${PROJECT_SOURCE_DIR}/${folder}/Tests")
      target_link_libraries(${target}_tests PRIVATE ${target} kel_testing GTest::gtest GTest::gmock)
      target_precompile_headers(${target}_tests REUSE_FROM kel_testing)
      if(KEL_UNITY_TESTS)
        set_target_properties(${target}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
        target_compile_options(${target}_tests PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
      endif()
      kel_gtest_suites(${target}_tests WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/Tests LABELS ${target})
    endif()
  endif()

  if(KEL_BUILD_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Bench/*.cpp)
    if(benches)
      add_executable(${target}_bench ${benches})
      target_link_libraries(${target}_bench PRIVATE ${target} benchmark::benchmark benchmark::benchmark_main)
    endif()
  endif()
endfunction()

# moc's step under Ninja reruns only when a file it already read changes; a
# new file (a glob change, which configures again) would go unseen. So when a
# target's file list changes, its step's stamp is removed.
function(kel_autogen_on_new_files target)
  set(list_file ${CMAKE_BINARY_DIR}/CMakeFiles/${target}_autogen_files.txt)
  string(JOIN "\n" files ${ARGN})
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL files)
    file(WRITE ${list_file} "${files}")
    file(REMOVE ${CMAKE_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# The test programs of a Qt module (see kel_module): one per Tests/*Tests.cpp.
function(kel_qt_tests target folder)
  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Tests/*Tests.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Tests/Support/*.cpp
       ${PROJECT_SOURCE_DIR}/${folder}/Tests/Support/*.h)
  # The support files compile once, in a library of their own, not once per
  # test program (with moc, a few seconds each for every program).
  set(support_lib "")
  if(support)
    set(support_lib ${target}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${target} ${${target}_TEST_LIBS} kel_testing_qt kel_testing GTest::gtest
                          GTest::gmock)
    set_target_properties(${support_lib} PROPERTIES AUTOMOC ON UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON)
    target_compile_options(${support_lib} PRIVATE ${KEL_QT_SANITIZE_OPTIONS})
    kel_autogen_on_new_files(${support_lib} ${support})
  endif()
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    set(program ${target}_${stem})
    set(labels ui)
    if(DEFINED ${program}_LABELS)
      set(labels ${${program}_LABELS})
    endif()
    # Anything beyond "ui" needs a real X server: the program starts a private Xvfb.
    set(platform offscreen)
    if(NOT labels STREQUAL "ui")
      set(platform xcb)
    endif()
    kel_testing_qt_main(${platform})
    add_executable(${program} ${test})
    # The main's object itself (an object library linked directly), so it is
    # the program's main and not kel_testing's plain one.
    target_link_libraries(${program} PRIVATE kel_testing_qt_main_${platform} ${support_lib} ${target}
                          ${${target}_TEST_LIBS} kel_testing_qt kel_testing GTest::gtest GTest::gmock)
    # Qt's position-independent flags differ from the shared precompiled header's.
    set_target_properties(${program} PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON)
    target_compile_options(${program} PRIVATE ${KEL_QT_SANITIZE_OPTIONS})
    # moc runs for a test program only when its file includes its own moc
    # output ("<File>.moc", for a Q_OBJECT class declared in the file): for
    # the others the step and its empty object cost a few seconds each for
    # nothing. A file that starts to include its .moc later says so at its
    # next build ("file not found") until cmake runs again.
    file(STRINGS ${test} own_moc REGEX "^#include \"${stem}\\.moc\"")
    if(own_moc)
      set_target_properties(${program} PROPERTIES AUTOMOC ON)
      kel_autogen_on_new_files(${program} ${test})
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/${program}.workdir "${PROJECT_SOURCE_DIR}/${folder}/Tests")
    kel_gtest_suites(${program} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/Tests LABELS ${target} ${labels})
  endforeach()
endfunction()

# The main of the UI test programs (Kel/Testing/KelTestQtMain.cpp), compiled
# once per platform rather than once per program: "offscreen", or "xcb" on a
# private Xvfb.
function(kel_testing_qt_main platform)
  set(lib kel_testing_qt_main_${platform})
  if(TARGET ${lib})
    return()
  endif()
  add_library(${lib} OBJECT ${PROJECT_SOURCE_DIR}/Kel/Testing/KelTestQtMain.cpp)
  target_link_libraries(${lib} PRIVATE kel_testing_qt kel_testing)
  set_target_properties(${lib} PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON)
  target_compile_options(${lib} PRIVATE ${KEL_QT_SANITIZE_OPTIONS})
  if(platform STREQUAL "xcb")
    target_compile_definitions(${lib} PRIVATE KEL_TEST_QT_XCB=1)
  endif()
endfunction()
