#include <exception>
#include <string>

#include "core/log/log.h"
#include "driver/receive_dialog.h"
#include "driver/driver.h"
#include "driver/driver_call.h"
#include "core/records/result_builder.h"
#include "core/text/control_bytes.h"
#include "driver/ui/text_convert.h"
#include "driver/variant_result.h"
#include "platform/system_text.h"
#include "platform/win32/code_pages.h"

namespace pdt {
namespace {

// Runs the reception dialog; returns the records when it ended with OK.
std::vector<Record> ReadTerminal() {
    RecordList results;
    int ending = IDCANCEL;
    {
        ReceiveDialog dialog(results);
        ending = dialog.ShowModal();
    }  // the session and its threads are gone before the list is read
    if (ending != IDOK) return {};
    return results.Take();
}

// The user finds out from the log why the host got Null. The quantity's bytes
// reach the log file as the terminal sent them: read in the log's code page,
// they are written back as the same bytes.
void LogBadQuantity(const BadQuantityError& error) noexcept {
    try {
        const std::string quantity =
            ui::WideToUtf8(ui::CodePageToWide(kLogCodePage, EscapeControlBytes(error.Quantity())));
        WriteLog(2, "Запись " + std::to_string(error.Position()) +
                        ": количество не является целым числом: \"" + quantity + "\"");
    } catch (...) {
    }
}

// Any other failure: the host sees Null; the log says what went wrong.
void LogFailure(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            WriteLog(2, "ReceiveData: " + ExceptionText(e));
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace

void __stdcall ReceiveData(VARIANT* result, Driver* /*self*/) noexcept {
    const DriverCall call("ReceiveData");
    if (!call.Admitted()) return;  // the variant stays as passed
    try {
        const std::vector<Record> records = ReadTerminal();
        if (records.empty()) return;  // Cancel, or nothing read: the variant stays as passed
        UniqueVariant array = MakeResultVariant(records);
        AssignResult(result, array);
    } catch (const BadQuantityError& error) {
        LogBadQuantity(error);
        AssignNull(result);
    } catch (...) {
        LogFailure(std::current_exception());
        AssignNull(result);
    }
}

}  // namespace pdt
