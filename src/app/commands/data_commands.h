// Commands of the calendar data and its folder: load_app_data, save_app_data,
// get_data_directory, get_storage_info.
#pragma once

#include "app/commands/dispatcher.h"
#include "records/app_data.h"
#include "storage/load_app_data.h"

namespace vellarin {

// Reads an argument with the calendar document's reader for parsed values.
Arg<AppData> app_data_arg(std::string key);

// A calendar with its folder as a command's answer, written once straight
// into the envelope; the document is freed after the answer has gone out.
Answer calendar_answer(Result<DataWithDirectory> result);

void register_data_commands(Dispatcher& dispatcher);

}  // namespace vellarin
