# Two entry points for a fresh machine: `make test` and `make run`.
#   make test   what CI runs, sized for a fresh 2-core machine with an empty
#               compiler cache: the layer check, then every test under
#               ASan+UBSan (ctest), the fuzz targets' corpora replayed among
#               them; prints each stage's time and CPU seconds at the end;
#               under CI=true each stage's build directory goes once it passed
#   make check  every check, run before landing: the layer check, the
#               libraries built in Release with warnings as errors, the
#               threaded suites under ThreadSanitizer, real fuzzing
#               (libFuzzer, clang), then the unit stage as in make test
#   make layers only the check that modules include and link one way
#   make unit   only the ASan+UBSan build and its ctest run (the quick loop)
#   make release, make tsan, make fuzz   one stage of make check alone
#   make bench  benchmarks, Release build
BUILD      ?= build
TSANBUILD  ?= build-tsan
BENCHBUILD ?= build-bench
RELEASEBUILD ?= build-release
FUZZBUILD  ?= build-fuzz
export FUZZ_BUILD = $(FUZZBUILD)
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 10
# ccache keeps its cache in the home directory, so it survives between CI runs
# on the same machine (CI runs on the developer's machine, in a fresh clone in
# another folder). Paths under the checkout are hashed relative to it, so every
# clone on the machine shares one cache: CI's clone reuses what the session
# compiled. (Tests that look for their own source folder take it from
# Kel/Testing/KelTestSourcePath.h, since __FILE__ is then relative.)
export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

# Test programs whose code runs on several threads; they also run under TSan.
TSAN_SUITES ?= kel_platform_tests kel_os_tests kel_transport_tests kel_video_common_tests kel_audio_tests \
               kel_stun_tests kel_protocolstack_tests kel_ice_tests kel_srtpplugin_tests
TSAN_SUITES += kel_cs_utils_tests kel_cs_tls_tests kel_cs_connmgr_tests
TSAN_SUITES += kel_devicemanager_tests
TSAN_SUITES += kel_h264_plugin_client_tests
TSAN_SUITES += kel_speex_plugin_tests
TSAN_SUITES += kel_ui_tests
TSAN_SUITES += kel_clientlib_config_tests kel_clientlib_api_tests kel_clientlib_devices_tests
TSAN_SUITES += kel_clientlib_media_tests
TSAN_SUITES += kel_h264_decoder_tests
TSAN_SUITES += kel_cs_talvoproxy_tests kel_cs_webproxy_tests
TSAN_SUITES += kel_rateshaper_tests
TSAN_SUITES += kel_client_tests
TSAN_SUITES += kel_scip_plugin_tests
TSAN_SUITES += kel_cs_contactmgr_tests kel_cs_emcp_tests kel_cs_epclient_tests kel_app_emcp_client_tests
TSAN_SUITES += kel_kcap_client_tests
TSAN_SUITES += kel_h264_encoder_tests
TSAN_SUITES += talvo_client_fake_tests
# The client library's logic: helper server, requests.
TSAN_SUITES += kel_clientlib_logic_tests
TSAN_SUITES += kel_xml_tests
TSAN_SUITES += kel_appframework_tests
TSAN_SUITES += kel_cs_confclient_tests
TSAN_SUITES += twui_TWTalvoClientPlugInTests twui_TWControllerTests twui_TWBridgeOutEventsTests
TSAN_SUITES += twui_TWBridgeCallsTests twui_TWBridgeRoomLinkTests twui_TWShareManagerX11Tests
# The settings store, request identifiers and log lines drawn from several threads.
TSAN_SUITES += twui_TWApplicationServicesTests

SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: setup configure build unit release tsan fuzz layers test check stages run bench clean

setup:
	@bash scripts/setup

# Debug information of the sanitizer builds (unit and tsan): line tables only
# (-g1). ASan, UBSan and TSan reports keep function, file and line, inlined
# frames included; what goes is the description of types and local variables
# that a debugger needs, a good part of these builds' compile and link time.
# For a session in gdb: make unit SAN_DEBUG=-g.
SAN_DEBUG ?= -g1

# The unit build compiles the module libraries and their test programs as
# unity builds (see release below); the test programs' own sources at -O0
# (KEL_TESTS_O0): they are most of this build and compile a third faster so,
# while the libraries they test keep -O1.
# It compiles with clang where clang is installed (scripts/setup installs it):
# a test program's sources, most of this build, compile in well under half
# GCC's time with ASan and UBSan at -O0 (measured on unity batches: 7-9 CPU s
# against 19-26). GCC stays the compiler of the Release stage, whose warnings
# are errors, of the ThreadSanitizer stage and of make run. UNIT_CC= UNIT_CXX=
# (empty) compile the unit build with the default compiler. (Expanded when
# the recipe runs, after setup has installed clang on a fresh machine.)
UNIT_CC ?= $(if $(shell command -v clang 2>/dev/null),clang,)
UNIT_CXX ?= $(if $(shell command -v clang++ 2>/dev/null),clang++,)
UNIT_COMPILERS = $(if $(UNIT_CC),-DCMAKE_C_COMPILER=$(UNIT_CC),) $(if $(UNIT_CXX),-DCMAKE_CXX_COMPILER=$(UNIT_CXX),)
configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(UNIT_COMPILERS) -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON -DKEL_UNITY=ON \
	      -DKEL_UNITY_TESTS=ON -DKEL_TESTS_O0=ON \
	      -DCMAKE_CXX_FLAGS_DEBUG="$(SAN_DEBUG) -O1" -DCMAKE_C_FLAGS_DEBUG="$(SAN_DEBUG) -O1"

build: configure
	cmake --build $(BUILD) -j $(JOBS)

unit: build
	bash scripts/isa-audit $(BUILD)
	cd $(BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

# The libraries in Release with every warning an error: the optimiser finds
# what the Debug build never sees (-Wmaybe-uninitialized, -Warray-bounds).
# Only the libraries, not the test programs: they are most of the code to
# compile, and the unit build compiles them with the same warnings.
# A unity build (KEL_UNITY, see cmake/KelModule.cmake): the optimiser's work
# on the standard headers' templates is done once per batch of sources.
release: setup
	cmake -S . -B $(RELEASEBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_UNITY=ON \
	      -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_C_FLAGS=-Werror
	cmake --build $(RELEASEBUILD) -j $(JOBS)

# Mesa's software GL driver (llvmpipe under Xvfb) draws on worker threads of
# its own and compiles shaders for a disk cache on another; Mesa is not built
# for ThreadSanitizer, so their hand-offs read as races inside the driver.
# Here it draws on the calling thread and keeps no cache: what TSan then sees
# of GL is our calls, on our threads.
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan-suppressions.txt LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true
tsan: setup
	cmake -S . -B $(TSANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEL_TSAN=ON -DKEL_UNITY=ON \
	      -DCMAKE_CXX_FLAGS_DEBUG="$(SAN_DEBUG) -O1" -DCMAKE_C_FLAGS_DEBUG="$(SAN_DEBUG) -O1"
	cmake --build $(TSANBUILD) -j $(JOBS) --target $(TSAN_SUITES)
	$(TSAN_ENV) bash scripts/tsan-run $(TSANBUILD) $(TSAN_SUITES)

fuzz: setup
	bash scripts/fuzz $(FUZZ_SECONDS)

layers:
	@python3 scripts/layers && echo "layers: every include and link runs one way"

# The stages of `make test` (CI): the fast layer check first, then the unit
# build and its ctest run, which also replays every fuzz target's corpus and a
# fixed-seed set of inputs made from it (label "fuzz"; the unit build has no
# libFuzzer). On a fresh 2-core machine the unit stage alone is most of CI's
# time, so the stages that build the libraries again (Release -Werror, TSan,
# the clang fuzz build) run under `make check`, ctest's summary closing the
# output of both.
TEST_STAGES = layers unit
CHECK_STAGES = layers release tsan fuzz unit
# Each stage's build directory. With DROP_BUILDS=1 (the default under CI=true)
# a stage's directory goes once the stage passed, so the disk holds one
# stage's build at a time rather than all four (a failed stage keeps its
# directory to look into). A developer's directories stay for the next
# incremental build.
DROP_BUILDS ?= $(if $(filter true,$(CI)),1,)
STAGE_DIR_release = $(RELEASEBUILD)
STAGE_DIR_tsan = $(TSANBUILD)
STAGE_DIR_fuzz = $(FUZZBUILD)
STAGE_DIR_unit = $(BUILD)
# Each stage's wall time and the CPU seconds (user + system) of everything it
# ran, read from this shell's reaped-children times: on a machine with N cores
# a stage takes about its CPU seconds / N where it compiles (the test and fuzz
# runs partly wait), so a 2-core time can be read off an 8-core run.
test:
	@$(MAKE) --no-print-directory stages STAGES="$(TEST_STAGES)" NAME=test

check:
	@$(MAKE) --no-print-directory stages STAGES="$(CHECK_STAGES)" NAME=check

stages:
	@cpu() { awk -v hz=$$(getconf CLK_TCK) '{ printf "%d", ($$16 + $$17) / hz }' /proc/$$$$/stat; }; \
	start=$$(date +%s); times=""; \
	for stage in $(STAGES); do \
	  t=$$(date +%s); c=$$(cpu); \
	  $(MAKE) --no-print-directory $$stage; rc=$$?; \
	  times="$$times $$stage $$(( $$(date +%s) - t ))s (cpu $$(( $$(cpu) - c ))s),"; \
	  if [ $$rc -ne 0 ]; then echo "make $(NAME): stage $$stage failed; stage times:$${times%,}"; exit $$rc; fi; \
	  case $$stage in \
	    release) dir=$(STAGE_DIR_release) ;; tsan) dir=$(STAGE_DIR_tsan) ;; \
	    fuzz) dir=$(STAGE_DIR_fuzz) ;; unit) dir=$(STAGE_DIR_unit) ;; *) dir= ;; \
	  esac; \
	  if [ -n "$(DROP_BUILDS)" ] && [ -n "$$dir" ] && [ -d "$$dir" ]; then \
	    echo "make $(NAME): stage $$stage passed; removing $$dir ($$(du -sh "$$dir" | cut -f1))"; rm -rf "$$dir"; \
	  fi; \
	done; \
	echo "make $(NAME): stage times:$${times%,}; total $$(( $$(date +%s) - start ))s, cpu $$(cpu)s on $$(nproc) cores"

# Each program runs its benchmarks BENCH_REPETITIONS times in random
# interleaved order; scripts/benchratio prints ours / anchor per pair, then
# one summary of every pair with the aims of scripts/bench-aims; then
# scripts/bench-encoders compares the whole-clip encoders (ours, libopenh264,
# x264) in fps, rate and PSNR.
BENCH_REPETITIONS ?= 5
BENCH_MIN_TIME ?= 0.1
# Every program runs even when one fails; the failures are named at the end.
# Each program prints "Library was built as DEBUG": that is Debian's build of
# Google Benchmark itself (its harness, outside the timed loops); our code and
# the anchors are built in Release, so the ratios stand.
# The security program runs a second time with OpenSSL held below SHA-NI, so
# that our SSSE3 SHA-1 meets OpenSSL's SSSE3/AVX2 code (see its source).
BENCH_FLAGS = --benchmark_min_time=$(BENCH_MIN_TIME) --benchmark_repetitions=$(BENCH_REPETITIONS) \
              --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
              --benchmark_out_format=json
bench: setup
	cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=ON
	cmake --build $(BENCHBUILD) -j $(JOBS)
	@echo 'note: "Library was built as DEBUG" below is about Debian'"'"'s Google Benchmark harness, not the code measured (Release).'
	@rm -f $(BENCHBUILD)/*_bench*.json; failed=""; \
	for b in $(BENCHBUILD)/*_bench; do echo "== $$b"; \
	  $$b $(BENCH_FLAGS) --benchmark_out=$$b.json || failed="$$failed $$(basename $$b)"; done; \
	if [ -x $(BENCHBUILD)/kel_security_bench ]; then echo "== $(BENCHBUILD)/kel_security_bench (OpenSSL without SHA-NI)"; \
	  OPENSSL_ia32cap=':~0x20000000' $(BENCHBUILD)/kel_security_bench $(BENCH_FLAGS) --benchmark_filter=Sha1 \
	    --benchmark_out=$(BENCHBUILD)/kel_security_bench.without_sha_ni.json || failed="$$failed kel_security_bench(without SHA-NI)"; fi; \
	python3 scripts/benchratio $(BENCHBUILD)/*_bench*.json; \
	python3 scripts/bench-encoders $(BENCHBUILD) || failed="$$failed bench-encoders"; \
	if [ -n "$$failed" ]; then echo "make bench: these programs failed:$$failed"; exit 1; fi

# The desktop client, built in Release (tests left out) and started beside
# the local demo conference (scripts/run-demo: it prints the portal address,
# user and password to type; closing the client stops it); DEMO=0 starts the
# client alone. Without a display the client says so and fails.
DEMO ?= 1
run: setup
	cmake -S . -B $(RELEASEBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF \
	      -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_C_FLAGS=-Werror
	cmake --build $(RELEASEBUILD) -j $(JOBS) --target Quor $(if $(filter 0,$(DEMO)),,talvo_demo_conference)
	DEMO=$(DEMO) bash scripts/run-demo $(RELEASEBUILD) $(DEMO_ARGS)

clean:
	rm -rf $(BUILD) $(TSANBUILD) $(BENCHBUILD) $(RELEASEBUILD) $(FUZZBUILD)
