// atomic_writer <path>: replaces <path> with 1 MB of "A" and 1 MB of "B" by turns until killed.
#include <ostra/atomic_file.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string a(1 << 20, 'A');
    const std::string b(1 << 20, 'B');
    for (unsigned long i = 0;; ++i)
        if (!ostra::write_file_atomically(argv[1], i % 2 ? a : b)) return 1;
}
