# The two commands a newcomer needs: `make demo` prints the sample book's summary by state
# (and writes its whole report to zfis-demo.pdf), `make test` runs
# every test. Both install what is missing first.
.PHONY: demo test build bench clean

build:
	scripts/bootstrap
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j$$(nproc)

demo: build
	build/zfis demo

test:
	scripts/test

bench: build
	@ls build/bench/*_bench

clean:
	rm -rf build build-san
