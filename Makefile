# Thin wrapper so the README's commands stay short. PDF=path/to/file.pdf is passed to the reader.
.PHONY: run build test clean

run:
	scripts/run.sh $(PDF)

build:
	scripts/deps.sh
	scripts/build.sh

test:
	scripts/test.sh

clean:
	rm -rf build
