/*
 * Turns a comma-separated script into answers for successive requests. "drop" becomes a dropped
 * connection. Any other item must begin with a three-digit status and may add "/" and a
 * Retry-After value that is kept verbatim. An empty text gives an empty list.
 */
#include "Script.h"

#include <sstream>

namespace codemap {

std::optional<std::vector<ScriptedAnswer>> ParseScript(const std::string& text,
                                                       std::string& error) {
    std::vector<ScriptedAnswer> answers;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        ScriptedAnswer answer;
        if (item == "drop") {
            answer.drop = true;
        } else {
            const auto slash = item.find('/');
            const std::string status = item.substr(0, slash);
            // "503/0.05" gives status 503 and Retry-After "0.05". "42", "5x3" or an empty item
            // between two commas are rejected.
            if (status.size() != 3 || status.find_first_not_of("0123456789") != std::string::npos) {
                error = "bad scripted answer \"" + item + "\"";
                return std::nullopt;
            }
            answer.status = std::stoi(status);
            if (slash != std::string::npos) {
                answer.retryAfter = item.substr(slash + 1);
            }
        }
        answers.push_back(answer);
    }
    return answers;
}

} // namespace codemap
