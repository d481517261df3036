# Every target first installs what the build needs (scripts/setup.sh): make
# run only what kestra needs, the others the whole test stack too.
BUILD := build
# make test's builds, each its own: the first is build/'s configuration
# with warnings as errors, so it has a folder of its own rather than
# reconfiguring the build/ that make, make run and make bench use.
TEST_BUILD := build-test
SANITIZE_BUILD := build-sanitize
THREAD_SANITIZE_BUILD := build-tsan
CLANG_BUILD := build-clang
RELEASE_BUILD := build-release
DEB_BUILD := build-deb
JOBS := $(shell nproc 2>/dev/null || echo 2)
CMAKE_CONFIGURE := cmake -G Ninja -Wno-dev
# Warnings are errors in every build the tests make, and only there.
TEST_CONFIGURE := $(CMAKE_CONFIGURE) -DKESTRA_WERROR=ON
# A heading before each of make test's builds.
heading = @printf "\n==== make test: %s ====\n\n" "$(1)"

FUZZ_BUILD := build-fuzz

.PHONY: all setup setup-run configure dos test run bench deb pictures fuzz format clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# KESTRA.COM alone, into build/dos/.
dos: configure
	cmake --build $(BUILD) --target dos

setup:
	@scripts/setup.sh test

setup-run:
	@scripts/setup.sh run

configure: setup
	@$(CMAKE_CONFIGURE) -S . -B $(BUILD) > /dev/null

# The whole suite; again under AddressSanitizer and UndefinedBehaviorSanitizer;
# the host's tests (the threaded ones; CMake's target host_tests builds
# what the tests labelled host run) under ThreadSanitizer, which runs
# without address-space randomisation, which some kernels make too wide for
# it; the whole suite built by clang; and a Release build, whose optimiser
# warns about other things, with the tests that need no terminal (KESTRA.COM,
# built with its own flags, is the same there: DOSBox runs it once). The
# Linux console's tests in a qemu guest (label vm) run in the first build
# only: the guest's kestra is that build's.
test: setup
	$(call heading,the whole suite in $(TEST_BUILD))
	@$(TEST_CONFIGURE) -S . -B $(TEST_BUILD) > /dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)
	$(call heading,the whole suite but the VM under ASan and UBSan in $(SANITIZE_BUILD))
	@$(TEST_CONFIGURE) -S . -B $(SANITIZE_BUILD) -DKESTRA_SANITIZE=ON > /dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) -LE vm --output-on-failure -j $(JOBS)
	$(call heading,the host's tests under TSan in $(THREAD_SANITIZE_BUILD))
	@$(TEST_CONFIGURE) -S . -B $(THREAD_SANITIZE_BUILD) -DKESTRA_THREAD_SANITIZE=ON > /dev/null
	cmake --build $(THREAD_SANITIZE_BUILD) -j $(JOBS) --target host_tests
	setarch $$(uname -m) -R ctest --test-dir $(THREAD_SANITIZE_BUILD) -L host --output-on-failure -j $(JOBS)
	$(call heading,the whole suite but the VM built by clang in $(CLANG_BUILD))
	@CC=clang CXX=clang++ $(TEST_CONFIGURE) -S . -B $(CLANG_BUILD) > /dev/null
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) -LE vm --output-on-failure -j $(JOBS)
	$(call heading,the tests that need no terminal in a Release build in $(RELEASE_BUILD))
	@$(TEST_CONFIGURE) -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_BUILD) -LE 'host|dos|vm' --output-on-failure -j $(JOBS)

# Locks this terminal; asks for the password twice. Builds kestra alone, with
# no more installed than it needs: configuring leaves out the tests whose
# libraries are missing.
run: setup-run
	@$(CMAKE_CONFIGURE) -S . -B $(BUILD) > /dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kestra
	@$(BUILD)/kestra

# The Debian packages kestra and kestra-sim: what they hold built alone
# (KESTRA.COM left out) with Debian's own flags (hardening included),
# stripped and packed by CPack, then lintian run as an ordinary user. The
# maintainer is DEBFULLNAME and DEBEMAIL's, as for dch; unset, the packages
# say so and lintian refuses them.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb: setup
	@$(CMAKE_CONFIGURE) -S . -B $(DEB_BUILD) -DBUILD_TESTING=OFF -DKESTRA_DOS=OFF -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" > /dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_BUILD)/*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	scripts/lintian.sh $(DEB_BUILD)/*.deb

# Every benchmark runs; the target fails when any figure missed its goal.
bench: all
	@status=0; \
	$(BUILD)/bench/kestra_bench || status=1; \
	$(BUILD)/bench/speaker/speaker_bench 30 || status=1; \
	$(BUILD)/bench/sim_speed_bench || status=1; \
	$(BUILD)/bench/attack_bench || status=1; \
	if [ -f $(BUILD)/dos/KESTRA.COM ]; then \
	  cmake --build $(BUILD) --target dos_size || status=1; fi; \
	exit $$status

# Each fuzz target for a set time under libFuzzer, ASan and UBSan (clang);
# prints executions and findings against the goals (docs/security.md).
fuzz:
	@scripts/setup.sh fuzz
	@CC=clang CXX=clang++ $(CMAKE_CONFIGURE) -S . -B $(FUZZ_BUILD) -DKESTRA_FUZZ=ON > /dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/fuzz.sh $(FUZZ_BUILD)

# Draws the README's pictures again, with the commands the README shows.
pictures: all
	@scripts/pictures.sh $(BUILD)/kestra-sim

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD) $(DEB_BUILD) $(CLANG_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
