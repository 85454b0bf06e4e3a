#pragma once

#include <ostra/log_sinks.h>
#include <ostra/logger.h>

#include <mutex>
#include <string>
#include <vector>

// Keeps every item it is given, under its own lock (sinks run on the logging threads).
class RecordingSink : public ostra::ILog {
public:
    explicit RecordingSink(std::string name = "recorder") : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void write_line(const ostra::LogItem& item) override {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
    }
    std::vector<ostra::LogItem> items() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<ostra::LogItem> items_;
};
