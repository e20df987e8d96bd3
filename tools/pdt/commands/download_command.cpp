#include "commands/download_command.h"

#include <cstdio>
#include <ctime>

#include "lib/output/xlsx_book.h"

namespace pdt::cli {

int RunDownloadCommand(std::string_view command, const OptionTable& table, const Args& args,
                       std::string (*help)(),
                       const std::function<int(const ReceiveOptions&)>& run) {
    return WithUsage(command, [&] {
        const ReceiveOptions options = ParseReceiveOptions(args, table);
        if (options.help) return PrintHelp(help());
        Warn(command, options.warnings);
        return run(options);
    });
}

bool WriteRecordText(std::string_view command, const std::string& text, RecordOutput* output,
                     const std::string& outputName, bool complete) {
    if (output) {
        try {
            const std::string partial = output->Write(text, complete);
            if (!partial.empty()) {
                Complain(command, "the download did not complete: the records are in " + partial +
                                      ", " + outputName + " is left as it was");
            }
        } catch (const FileWriteError& error) {
            Complain(command, error.what());
            return false;
        }
        return true;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        Complain(command, "cannot write the records to standard output");
        return false;
    }
    return true;
}

bool WriteRecords(std::string_view command, const DownloadResult& result, OutputFormat format,
                  const ReceiveOptions& options, RecordOutput* output, bool complete) {
    std::string text;
    try {
        text = FormatRecords(result.records, format, options.records, options.csv,
                             {result.progress.fileName, std::time(nullptr)});
    } catch (const XlsxError& error) {
        Complain(command, error.what());
        if (output) output->Discard();
        return false;
    }
    return WriteRecordText(command, text, output, options.outputFile.value_or(""), complete);
}

}  // namespace pdt::cli
