/*
 * Checks a code-mapping upload and stores what it carries. CheckUpload matches the method and
 * path, runs checkHeaders, parses the multipart body and passes the parts to checkFields. Each
 * problem is appended to Upload::problems rather than stopping the check. A wrong path,
 * Content-Type or framing is the exception and ends the check early. StoreUpload writes the
 * request, fields and raw file into a directory. It then decodes the file with Gunzip for cSYM
 * uploads or with Unzip otherwise, and extractEntry refuses entry names and link targets that
 * could leave that directory.
 */
#include "Upload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace codemap {

namespace fs = std::filesystem;

namespace {

// Client headers in the exact order they must arrive. Headers not in this list may appear anywhere
// between them, because they are skipped when matching.
const std::vector<std::string> kClientHeaders = {
    "User-Agent",
    "X-Korvane-Developer-Token",
    "X-Korvane-API-Client-Id",
    "X-Korvane-API-Client-Display-Version",
    "X-KORVANE-API-KEY",
    "X-Korvane-API-Client-Type",
    "X-Korvane-API-Client-Build-Version",
    "Content-Type",
    "Content-Length",
};

bool isLowerHex40(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Each header that matches a known name without regard to case is recorded under its listed
// spelling, in arrival order. A duplicate, a missing header or a swapped pair therefore makes seen
// differ from the list. A misspelling is reported separately but still counts toward the order.
void checkHeaders(const HttpRequest& request, std::vector<std::string>& problems) {
    std::vector<std::string> seen;
    for (const auto& [name, value] : request.headers) {
        for (const auto& known : kClientHeaders) {
            if (::strcasecmp(name.c_str(), known.c_str()) == 0) {
                if (name != known) {
                    problems.push_back("header \"" + name + "\" is not spelt \"" + known + "\"");
                }
                seen.push_back(known);
            }
        }
    }
    if (seen != kClientHeaders) {
        std::string order;
        for (const auto& name : seen) {
            order += (order.empty() ? "" : ", ") + name;
        }
        problems.push_back("client headers out of order or missing: " + order);
    }
    // request.header compares names without regard to case and returns the first value. A missing
    // header compares unequal to the expected text and is reported.
    const auto expectValue = [&](const std::string& name, const std::string& expected) {
        if (request.header(name) != expected) {
            problems.push_back(name + " is not \"" + expected + "\"");
        }
    };
    expectValue("X-Korvane-API-Client-Id", "com.korvane.mac");
    expectValue("X-Korvane-API-Client-Display-Version", "1.0.0");
    expectValue("X-Korvane-API-Client-Type", "Korvane for Mac");
    expectValue("X-Korvane-API-Client-Build-Version", "1");
    if (request.header("User-Agent").value_or("").rfind("Korvane for Mac/", 0) != 0) {
        problems.push_back("User-Agent does not start with \"Korvane for Mac/\"");
    }
    if (!isLowerHex40(request.header("X-Korvane-Developer-Token").value_or(""))) {
        problems.push_back("developer token is not 40 lower-case hexadecimal characters");
    }
    if (!isLowerHex40(request.header("X-KORVANE-API-KEY").value_or(""))) {
        problems.push_back("API key is not 40 lower-case hexadecimal characters");
    }
    // The comparison is on text, so a Content-Length with leading zeros or spaces counts as a
    // mismatch even if the number is right.
    if (request.header("Content-Length") != std::to_string(request.body.size())) {
        problems.push_back("Content-Length does not match the body (" +
                           std::to_string(request.body.size()) + " bytes)");
    }
}

// Value parts in the uploader's order, then exactly one file part at the end.
void checkFields(Upload& upload, const MultipartBody& body) {
    auto& problems = upload.problems;
    // Without a named file part at the end, the remaining field checks are skipped.
    if (body.parts.empty() || !body.parts.back().fileName) {
        problems.push_back("the last part is not the file part");
        return;
    }
    // Every part except the last is a value part. A value part of the wrong kind is reported but
    // still collected, so the order check below sees it.
    for (std::size_t i = 0; i + 1 < body.parts.size(); ++i) {
        const auto& part = body.parts[i];
        if (part.fileName || part.contentType != "text/plain") {
            problems.push_back("part \"" + part.name + "\" is not a text value");
        }
        upload.fields.emplace_back(part.name, part.data);
    }
    upload.file = body.parts.back();
    // The field names, joined with ";", must match this pattern. It allows the optional project
    // identifier, build and display versions in that order, then the version field and
    // code_mapping[type], then one or more arch fields, each optionally preceded by an identifier
    // field. An identifier placed after its arch does not match.
    static const std::regex order(
        "(project\\[identifier\\];)?(project\\[build_version\\];)?(project\\[display_version\\];)?"
        "com_korvane_mac_version;code_mapping\\[type\\];"
        "((code_mapping\\[executables\\]\\[\\]\\[identifier\\];)?"
        "code_mapping\\[executables\\]\\[\\]\\[arch\\];)+");
    std::string names;
    for (const auto& [name, value] : upload.fields) {
        names += name + ";";
        // If code_mapping[type] appears more than once, the last value wins.
        if (name == "code_mapping[type]") {
            upload.type = value;
        }
        if (name == "com_korvane_mac_version" && value != "1.0.0") {
            problems.push_back("com_korvane_mac_version is not 1.0.0");
        }
    }
    if (!std::regex_match(names, order)) {
        problems.push_back("fields out of order: " + names);
    }
    const auto& file = upload.file;
    if (file.name != "code_mapping[file]" || file.contentType != "application/zip" ||
        !file.binaryTransferEncoding) {
        problems.push_back("file part is not code_mapping[file], application/zip, binary");
    }
    // Each arch field stands for one executable.
    const auto pairs = std::count_if(upload.fields.begin(), upload.fields.end(), [](const auto& f) {
        return f.first == "code_mapping[executables][][arch]";
    });
    const std::string& fileName = file.fileName.value_or("");
    // The type must match exactly in lower case. A cSYM upload needs exactly one arch field and a
    // file name of at least four characters ending in ".gz". For example, "a.gz" passes, while
    // ".gz" fails the length test.
    if (upload.type == "csym") {
        if (pairs != 1 || fileName.size() < 4 || fileName.substr(fileName.size() - 3) != ".gz") {
            problems.push_back(
                "a cSYM upload carries one identifier/arch pair and a .gz file name");
        }
    } else if (upload.type == "dsym") {
        // A dSYM file name must end with the three characters "/gz" and be at least four
        // characters long.
        if (fileName.size() < 4 || fileName.substr(fileName.size() - 3) != "/gz") {
            problems.push_back("a dSYM upload's file name ends in /gz");
        }
    } else {
        problems.push_back("unknown code_mapping[type] \"" + upload.type + "\"");
    }
}

} // namespace

Upload CheckUpload(const HttpRequest& request) {
    Upload upload;
    // regex_match must cover the whole target, so a query string or a trailing slash fails. The
    // captured platform is checked separately below.
    static const std::regex path("^/api/v3/platforms/([^/]+)/code_mappings$");
    std::smatch match;
    if (request.method != "POST" || !std::regex_match(request.target, match, path)) {
        upload.problems.push_back("not a code-mapping upload: " + request.method + " " +
                                  request.target);
        return upload;
    }
    upload.platform = match[1];
    if (upload.platform != "ios" && upload.platform != "mac" && upload.platform != "tvos") {
        upload.problems.push_back("unknown platform " + upload.platform);
    }
    checkHeaders(request, upload.problems);
    const auto boundary = BoundaryFromContentType(request.header("Content-Type").value_or(""));
    if (!boundary) {
        upload.problems.push_back("Content-Type is not multipart/form-data with a boundary");
        return upload;
    }
    std::string error;
    const auto body = ParseMultipart(request.body, *boundary, error);
    if (!body) {
        upload.problems.push_back("multipart framing: " + error);
        return upload;
    }
    checkFields(upload, *body);
    return upload;
}

bool Gunzip(const std::string& compressed, std::string& out) {
    z_stream stream{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer, rather than a zlib header or raw
    // deflate.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char buffer[65536];
    int status = Z_OK;
    // Decoding continues while the stream has not ended, or while input is left after a member has
    // ended. The output of concatenated members is appended in order.
    while (status != Z_STREAM_END || stream.avail_in > 0) {
        if (status == Z_STREAM_END) {
            // inflateReset keeps next_in and avail_in, so decoding resumes at the start of the
            // next member.
            inflateReset(&stream); // a further gzip member follows
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return false;
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Z_OK with all input used and output space to spare means the data ended before the
        // stream did. A full output buffer instead just needs another round.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            return false; // truncated
        }
    }
    inflateEnd(&stream);
    return true;
}

namespace {

bool safeEntryName(const std::string& name) {
    // Refuses an absolute name and any ".." component. Every other name is joined below root.
    if (name.empty() || name.front() == '/') {
        return false;
    }
    const fs::path path(name);
    return std::none_of(path.begin(), path.end(),
                        [](const fs::path& part) { return part == ".."; });
}

bool extractEntry(zip_t* archive, zip_uint64_t index, const std::string& root, std::string& error) {
    zip_stat_t st;
    zip_stat_index(archive, index, 0, &st);
    const std::string name = st.name;
    if (!safeEntryName(name)) {
        error = "unsafe entry name " + name;
        return false;
    }
    const std::string target = root + "/" + name;
    // A trailing slash marks a directory entry.
    if (name.back() == '/') {
        fs::create_directories(target);
        return true;
    }
    fs::create_directories(fs::path(target).parent_path());
    // The whole entry is read into memory, using the size that zip_stat_index reported.
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file || zip_fread(file, data.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
        if (file) {
            zip_fclose(file);
        }
        error = "cannot read entry " + name;
        return false;
    }
    zip_fclose(file);
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &os, &attributes);
    // Unix external attributes keep the file mode in their upper 16 bits. For a symlink entry, the
    // entry data is the link target. The target must be relative and must not contain ".."
    // anywhere, not even inside a name such as "a..b".
    if (os == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16)) {
        if (!data.empty() && data.front() != '/' && data.find("..") == std::string::npos) {
            return ::symlink(data.c_str(), target.c_str()) == 0;
        }
        error = "link " + name + " points outside the bundle";
        return false;
    }
    // Any other entry, including a link from an archive not marked as Unix, is written as a
    // regular file.
    std::ofstream(target, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    return true;
}

} // namespace

bool Unzip(const std::string& archiveBytes, const std::string& directory, std::string& error) {
    zip_error_t zipError;
    zip_error_init(&zipError);
    // The buffer source is created without taking ownership of the bytes, so archiveBytes must
    // outlive the archive.
    zip_source_t* source =
        zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &zipError);
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zipError) : nullptr;
    if (!archive) {
        error = std::string("not a zip archive: ") + zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        // When opening fails, no archive owns the source, so it is freed here.
        if (source) {
            zip_source_free(source);
        }
        return false;
    }
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // Stops at the first entry that fails. Entries extracted before it stay on disk.
    for (zip_int64_t i = 0; i < count && ok; ++i) {
        ok = extractEntry(archive, static_cast<zip_uint64_t>(i), directory, error);
    }
    zip_close(archive);
    return ok;
}

bool StoreUpload(const HttpRequest& request, const Upload& upload, const std::string& directory,
                 std::string& error) {
    // The request, fields and raw file are written before any decoding, so they remain even when
    // decoding fails.
    fs::create_directories(directory);
    {
        std::ofstream out(directory + "/request.txt", std::ios::binary);
        out << request.method << ' ' << request.target << ' ' << request.version << '\n';
        for (const auto& [name, value] : request.headers) {
            out << name << ": " << value << '\n';
        }
    }
    {
        std::ofstream out(directory + "/fields.txt", std::ios::binary);
        for (const auto& [name, value] : upload.fields) {
            out << name << '=' << value << '\n';
        }
        out << upload.file.name << "=@" << upload.file.fileName.value_or("") << '\n';
    }
    std::ofstream(directory + "/file.bin", std::ios::binary)
        .write(upload.file.data.data(), static_cast<std::streamsize>(upload.file.data.size()));
    // Only "csym" is gunzipped. Any other type is unzipped into bundle/, and CheckUpload lets only
    // "dsym" reach this point as the other type.
    if (upload.type == "csym") {
        std::string text;
        if (!Gunzip(upload.file.data, text)) {
            error = "the cSYM file part is not gzip data";
            return false;
        }
        std::ofstream(directory + "/csym.txt", std::ios::binary)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
        return true;
    }
    return Unzip(upload.file.data, directory + "/bundle", error);
}

} // namespace codemap
