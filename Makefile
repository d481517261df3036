# Every target first installs what the build needs (scripts/setup.sh).
BUILD := build
SANITIZE_BUILD := build-sanitize
THREAD_SANITIZE_BUILD := build-tsan
JOBS := $(shell nproc 2>/dev/null || echo 2)
HOST_TEST_TARGETS := host_parts_test host_pc_test kestra_test kestra host_speaker_test host_speaker_kestra_test

.PHONY: all setup configure test run bench format clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -Wno-dev > /dev/null

# The whole suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the host's tests (the threaded ones) under ThreadSanitizer. ThreadSanitizer
# runs without address-space randomisation, which some kernels make too wide for it.
test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -Wno-dev -DKESTRA_SANITIZE=ON > /dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)
	@cmake -S . -B $(THREAD_SANITIZE_BUILD) -G Ninja -Wno-dev -DKESTRA_THREAD_SANITIZE=ON > /dev/null
	cmake --build $(THREAD_SANITIZE_BUILD) -j $(JOBS) --target $(HOST_TEST_TARGETS)
	setarch $$(uname -m) -R ctest --test-dir $(THREAD_SANITIZE_BUILD) -L host --output-on-failure -j $(JOBS)

# Locks this terminal; asks for the password twice.
run: all
	@$(BUILD)/kestra

# Every benchmark runs; the target fails when any figure missed its goal.
bench: all
	@status=0; \
	$(BUILD)/bench/kestra_bench || status=1; \
	$(BUILD)/bench/speaker/speaker_bench 30 || status=1; \
	$(BUILD)/bench/sim_speed_bench || status=1; \
	exit $$status

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD)
