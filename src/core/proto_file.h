#pragma once

#include <ostra/atomic_file.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

// Failure to read or write a record file; what() names the reason.
class ProtoFileException : public std::runtime_error {
public:
    explicit ProtoFileException(const std::string& text) : std::runtime_error(text) {}
};

// The record in wire form, false when those bytes would not read back: a string field holding
// text that is not UTF-8 (which the text form lets through) makes a file that no load accepts.
template <class T>
bool serialize_checked(const T& record, std::string& bytes) {
    if (!record.SerializeToString(&bytes)) return false;
    T back;
    return back.ParseFromString(bytes);
}

// Writes the record in wire form, replacing the file as a whole so that a crash leaves either
// the old file or the new one.
template <class T>
void save_as(const std::shared_ptr<T>& record, const std::string& file_name) {
    std::string bytes;
    if (!record || !serialize_checked(*record, bytes))
        throw ProtoFileException("failed to serialize proto message to file");
    struct stat old;
    const mode_t mode = ::stat(file_name.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    ostra::AtomicFile file(file_name);
    if (!file.ok())
        throw ProtoFileException("failed to save proto message to file; file could not be opened");
    if (!file.write(bytes) || !file.commit(mode))
        throw ProtoFileException("failed to serialize proto message to file");
}

// Reads a record in wire form; an empty file is refused (an all-default record writes nothing).
template <class T>
std::shared_ptr<T> load_as(const std::string& file_name) {
    auto record = std::make_shared<T>();
    std::ifstream in(file_name, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw ProtoFileException("failed to load proto message; file not found");
    const auto start = in.tellg();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (start == end) throw ProtoFileException("failed to load proto message; corrupt file size");
    if (!record->ParseFromIstream(&in))
        throw ProtoFileException("failed to load proto message; corrupt file");
    return record;
}
