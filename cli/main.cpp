#include <cstdio>
#include <cstring>

static void PrintUsage(FILE* out) {
    std::fputs("Usage: quillmint-cli [options] SOURCE...\n"
               "Converts HTML pages, FictionBook books (.fb2, .zip) and word-processor\n"
               "documents (.doc, .docx, .rtf) into EPUB 2 books.\n"
               "\n"
               "  --help       show this text\n"
               "  --version    show the program's version\n",
               out);
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quillmint-cli %s\n", QM_VERSION);
            return 0;
        }
    }
    PrintUsage(stderr);
    return 2;
}
