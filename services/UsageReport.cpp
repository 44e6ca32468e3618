/*
 * Reports the user's machine to the statistics agent. CollectMachineInfo gathers the MAC address,
 * the system name and version, the CPU model and the memory size. BuildUsageBody joins these with
 * the account, a 14-digit local timestamp and the channel into a form body. ReportUsage posts that
 * body and checks that the answer file loads as XML, and UsageReportThread runs the report once
 * for a thread's parameters.
 */
#include "services/UsageReport.h"

#include "services/XmlAnswer.h"
#include "support/Log.h"
#include "support/SystemInfo.h"

#include <tinyxml.h>

#include <cstdio>
#include <ctime>

namespace norvane {

namespace {

const char* const kUsagePath = "astat/setUserInfoClient.do";
const char* const kUsageFile = "userInfo.xml";

}  // namespace

MachineInfo CollectMachineInfo()
{
    MachineInfo machine;
    machine.mac = GetFirstMacAddress();
    GetOsNameAndVersion(machine.osName, machine.osVersion);
    machine.cpu = GetCpuModel();
    machine.memoryMb = GetTotalMemoryMb();
    return machine;
}

std::string UsageTimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string BuildUsageBody(const std::string& account, const std::string& timeStamp, const MachineInfo& machine,
                           const std::string& channel)
{
    // Values are joined as they are given, with the system name and version separated by ":".
    return "emailName=" + account + "&timeStamp=" + timeStamp + "&MACAddress=" + machine.mac +
           "&osVersion=" + machine.osName + ":" + machine.osVersion + "&CPUModel=" + machine.cpu +
           "&memoryCapacity=" + machine.memoryMb + "&channelId=" + channel;
}

int ReportUsage(const ServiceEndpoints& endpoints, const std::string& account, const std::string& channel,
                const MachineInfo& machine)
{
    std::string timeStamp = UsageTimeStamp();
    WriteLogPair("sysname = ", machine.osName);
    WriteLogPair("cputype = ", machine.cpu);
    WriteLogPair("memstr = ", machine.memoryMb);
    std::string body = BuildUsageBody(account, timeStamp, machine, channel);
    WriteLogPair("UserInfo = ", body);

    std::string path = ResponseFilePath(kUsageFile, account);
    std::string answer;
    // The answer is written to userInfo.xml for the account. A zero return from HttpRequestToFile
    // means no request was made and gives -1.
    if (HttpRequestToFile(answer, endpoints.agentHost, endpoints.agentPort, kUsagePath, "POST", body.data(),
                          body.size(), path, endpoints.agentHeaders, endpoints.agentScheme) == 0)
        return -1;
    TiXmlDocument doc;
    // The result is 0 only when the saved answer loads; its content is not examined.
    return LoadXmlAnswerFile(path, doc) == 0 ? 0 : -1;
}

int ReportUsage(const ServiceEndpoints& endpoints, const std::string& account, const std::string& channel)
{
    return ReportUsage(endpoints, account, channel, CollectMachineInfo());
}

int UsageReportThread(const UsageReportParams* params)
{
    // A null params returns 1. Otherwise the report's outcome is not passed on and the result is
    // always 0.
    if (!params)
        return 1;
    ReportUsage(params->endpoints, params->account, params->channel);
    WriteLog("---End---StartCheckEffectUserThread");
    return 0;
}

}  // namespace norvane
