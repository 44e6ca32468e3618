#pragma once
// The usage record sent to the statistics service once per login: account,
// time, adapter address, system release, processor, memory and channel.

#include "services/HttpClient.h"

#include <string>

namespace norvane {

// What the report says about the machine (see support/SystemInfo.h).
struct MachineInfo {
    std::string mac;
    std::string osName;
    std::string osVersion;
    std::string cpu;
    std::string memoryMb;
};

// Queries the four system facts (the system query writes its log entries).
MachineInfo CollectMachineInfo();

// Local time as "YYYYMMDDhhmmss".
std::string UsageTimeStamp();

// "emailName=...&timeStamp=...&MACAddress=...&osVersion=name:version
// &CPUModel=...&memoryCapacity=...&channelId=..." with no value escaped.
std::string BuildUsageBody(const std::string& account, const std::string& timeStamp, const MachineInfo& machine,
                           const std::string& channel);

// POSTs the record to "astat/setUserInfoClient.do" on the agent host, answer
// in ResponseFilePath("userInfo.xml", account). 0 when the answer is an XML
// document with a root element, -1 otherwise.
int ReportUsage(const ServiceEndpoints& endpoints, const std::string& account, const std::string& channel);
// The same with the machine facts given.
int ReportUsage(const ServiceEndpoints& endpoints, const std::string& account, const std::string& channel,
                const MachineInfo& machine);

// Inputs of the report thread, copied for the worker.
struct UsageReportParams {
    ServiceEndpoints endpoints;
    std::string account;
    std::string channel;  // "channel_1"
};

// Body of the report thread: reports, logs "---End---StartCheckEffectUserThread"
// and returns 0; 1 when params is missing.
int UsageReportThread(const UsageReportParams* params);

}  // namespace norvane
