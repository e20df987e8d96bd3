/*
 * Implements the shared frame of the download commands and the writing of their records.
 * RunDownloadCommand runs option parsing inside WithUsage and calls `run` only when help was not
 * asked for. OpenTranscript optionally creates the transcript before a download. WriteRecords
 * formats a finished result and passes the text to WriteRecordText, which either hands it to the
 * RecordOutput made beforehand or copies it to standard output. Failures are reported through
 * Complain in the command's name and come back as a false return, not as an exception.
 */
#include "commands/download_command.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "lib/download/line_detect.h"
#include "lib/output/xlsx_book.h"

namespace pdt::cli {

int RunDownloadCommand(std::string_view command, const OptionTable& table, const Args& args,
                       std::string (*help)(),
                       const std::function<int(const ReceiveOptions&)>& run) {
    // Parsing runs inside WithUsage, so an error thrown while the options are read is reported
    // under the command's name instead of escaping.
    return WithUsage(command, [&] {
        const ReceiveOptions options = ParseReceiveOptions(args, table);
        // Help short-circuits: the warnings are not printed and `run` is never called.
        if (options.help) return PrintHelp(help());
        // Warnings go out before `run` starts, so they come ahead of anything the download says.
        Warn(command, options.warnings);
        return run(options);
    });
}

namespace {

// "9600 8N1, table 0, fields 1/2", for the transcript's heading.
std::string LineSummary(const DriverSettings& s) {
    return FormatName({s.baud, s.parity, s.dataBits, s.stopBits}) + ", table " +
           std::to_string(s.table) + ", fields " + std::to_string(s.barcodeField) + "/" +
           std::to_string(s.quantityField);
}

}  // namespace

bool OpenTranscript(std::string_view command, const ReceiveOptions& options,
                    std::unique_ptr<Transcript>& transcript) {
    // Without --transcript, `transcript` is left as the caller passed it and the result is still
    // success.
    if (!options.transcriptFile) return true;
    try {
        // The heading is the command line followed by the line summary, such as "pdt receive
        // /dev/ttyUSB0 9600 8N1, table 0, fields 1/2".
        transcript = std::make_unique<Transcript>(
            *options.transcriptFile, "pdt " + std::string(command) + " " + options.download.port +
                                         " " + LineSummary(options.download.settings));
    } catch (const std::runtime_error& error) {
        // Only runtime_error is caught here; it becomes a message and a false return.
        Complain(command, error.what());
        return false;
    }
    return true;
}

std::string RecordCount(size_t records) {
    // Only exactly one takes the singular: 0 gives "0 records", 1 gives "1 record".
    return std::to_string(records) + (records == 1 ? " record" : " records");
}

bool WriteRecordText(std::string_view command, const std::string& text, size_t records,
                     RecordOutput* output, const std::string& outputName, bool complete) {
    if (output) {
        try {
            // A non-empty result names the partial file the text went to instead of `outputName`.
            const std::string partial = output->Write(text, complete);
            // The error_code overload of exists does not throw; if the check fails it yields
            // false, so the message then says the file is not written.
            std::error_code ec;
            if (!partial.empty()) {
                Complain(command, "the download did not complete: " + RecordCount(records) +
                                      " written to " + partial + "; " + outputName +
                                      (std::filesystem::exists(outputName, ec)
                                           ? " is left as it was"
                                           : " is not written"));
            } else {
                // The count is reported on standard error even on success, so standard output
                // carries nothing but records.
                Complain(command, RecordCount(records) + " written to " + outputName);
            }
        } catch (const FileWriteError& error) {
            Complain(command, error.what());
            return false;
        }
        return true;
    }
    // Without an output, a short fwrite or a failing fflush, such as on a closed pipe, is treated
    // as a failure.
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
        // The XLSX metadata pair is the file name the terminal reported and the current time.
        text = FormatRecords(result.records, format, options.records, options.csv,
                             {result.progress.fileName, std::time(nullptr)});
    } catch (const XlsxError& error) {
        Complain(command, error.what());
        // On a formatting failure the output made beforehand is discarded, so nothing is committed
        // under its name.
        if (output) output->Discard();
        return false;
    }
    // A missing --output gives an empty name, which appears only in messages and only when
    // `output` is non-null.
    return WriteRecordText(command, text, result.records.size(), output,
                           options.outputFile.value_or(""), complete);
}

}  // namespace pdt::cli
