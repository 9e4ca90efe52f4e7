// The JSON snapshot of a data record and its compact text.
#pragma once

#include <json/value.h>

#include <string>

#include "drelk_data.h"

namespace drelk_snapshot {

// Assigns every value member (and "AlertArray" entry) from the record.
// Members that are not published, such as those a reader's lookup added,
// are left as they are.
void assign_members(Json::Value& document, const drelk_Data_t& record);

// The document as one line of compact JSON: no white space between tokens,
// UTF-8 written as it is (no \u escapes), ended by a line feed.
std::string compact_text(const Json::Value& document);

}  // namespace drelk_snapshot
