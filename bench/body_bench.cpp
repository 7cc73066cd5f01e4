// The body path alone, in memory: reading a 32000-byte text file (CR LF
// translation, Ctrl-Z, the cut), deciding its form and making its wire
// form, as a run does it between the file and the send. No network, so
// what it prints is the program's own work per byte of text.
//
//     bench/body_run              (builds this in build-bench/ and runs it)
//     build-bench/bench/body_bench [ROUNDS]
#include "cli/body.h"
#include "cli/mail_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr std::size_t text_size = 32000;

// Lines cut to the size, the last one closed by an LF.
std::string text_of_lines(const std::string& line, const char* line_end)
{
    std::string text;
    while (text.size() + line.size() + 1 <= text_size)
        text += line + "\n";
    std::string last = line.substr(0, text_size - text.size() - 1);
    while (!last.empty() && (last.back() & 0xc0) == 0x80)  // no cut sequence
        last.pop_back();
    text += last + std::string(text_size - text.size() - last.size() - 1, '.') + "\n";
    std::string file;
    for (char byte : text)
        file += byte == '\n' ? std::string(line_end) : std::string(1, byte);
    return file;
}

struct sample {
    const char* name;
    std::string file;
    double target;     // ns per byte of text, or 0
};

std::vector<sample> samples()
{
    // The ASCII text of bench/run's 32000-byte message: 72 characters a line.
    std::string words = "the quick brown fox jumps over the lazy dog and keeps on running ";
    std::string ascii = (words + words).substr(0, 72);
    std::string utf8 = "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 na\u00efve caf\u00e9, \u65e5\u672c\u8a9e\u306e"
                       "\u30c6\u30ad\u30b9\u30c8 \u2713 \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac = 42";
    return {
        {"ASCII, LF lines", text_of_lines(ascii, "\n"), 2.0},
        {"ASCII, CR LF lines", text_of_lines(ascii, "\r\n"), 0},
        {"UTF-8, quoted-printable", text_of_lines(utf8, "\n"), 4.0},
    };
}

mail_job job_for(const std::filesystem::path& file)
{
    mail_job job{};
    std::snprintf(job.body_file_name, sizeof job.body_file_name, "%s", file.c_str());
    return job;
}

// One pass of the path, as a run takes it: the text read and its form
// decided, then the section made. Returns the bytes that would be sent.
std::size_t body_path(const mail_job& job, message_body& body)
{
    if (load_body(job.body_file_name, body) != nullptr)
        std::abort();
    prepare_body_section(job.body_file_name, body);
    std::size_t count;
    body_wire_form(count);
    return count;
}

// The best of `rounds` rounds of `passes` passes, in ns per byte of text:
// the least disturbed by the rest of the machine.
double ns_per_byte(const mail_job& job, message_body& body, int rounds, int passes)
{
    double best = 1e300;
    for (int round = 0; round < rounds; round++) {
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; pass++)
            body_path(job, body);
        std::chrono::duration<double, std::nano> taken = std::chrono::steady_clock::now() - start;
        best = std::min(best, taken.count() / passes / body.body_count);
    }
    return best;
}

}  // namespace

int main(int argc, char* argv[])
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    // The bytes-read line goes where a script would send it.
    static char transcript_buffer[4096];
    if (std::freopen("/dev/null", "w", stderr) == nullptr)
        return 1;
    std::setvbuf(stderr, transcript_buffer, _IOFBF, sizeof transcript_buffer);

    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillet-body-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    static message_body body;
    std::printf("The body path over %zu bytes of text (best of %d rounds of 200):\n", text_size, rounds);
    for (const sample& s : samples()) {
        std::filesystem::path file = dir / "body.txt";
        std::ofstream(file, std::ios::binary) << s.file;
        mail_job job = job_for(file);
        std::size_t sent = body_path(job, body);
        double figure = ns_per_byte(job, body, rounds, 200);
        std::printf("  %-24s %6.2f ns/byte  (%u bytes read, %zu sent, %s)", s.name, figure, body.body_count, sent,
                    body.form.form == text_form::quoted_printable ? "quoted-printable" : "as it is");
        if (s.target > 0) {
            std::printf("  target <= %.0f ns/byte  %s", s.target, figure <= s.target ? "met" : "NOT met");
        }
        std::printf("\n");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
