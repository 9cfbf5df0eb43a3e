/*
 * Holds a tracking service's base settings and moves them between objects and INI files. Assign
 * and AssignTo both funnel into the virtual CopyFrom, so a subclass extends copying by overriding
 * it. LoadFromIni and SaveToIni map the fields to the General section and to sections Directory0
 * to Directory63. LoadFromFile and SaveToFile wrap these calls in a TMemIniFile and turn
 * exceptions into error log lines.
 */
#include "foundation/ftconfigbase.h"

#include "foundation/debuglog.h"
#include "foundation/inifile.h"
#include "platform/files/findfile.h"

namespace {

constexpr const char* DefaultExactTime = "18:00";
constexpr const char* SectionGeneral = "General";

std::string DirectorySection(int index)
{
    return "Directory" + std::to_string(index);
}

}  // namespace

void RaiseWrongAssign()
{
    throw EConvertError("Attemp to assign wront object to TBaseFtConfig.");
}

TBaseFtConfig::TBaseFtConfig() = default;

void TBaseFtConfig::AssignTo(TBaseFtConfig* dest) const
{
    // RaiseWrongAssign is declared noreturn, so CopyFrom is never reached with a null target.
    if (dest == nullptr)
        RaiseWrongAssign();
    dest->CopyFrom(*this);
}

void TBaseFtConfig::Assign(const TBaseFtConfig* source)
{
    if (source == nullptr)
        RaiseWrongAssign();
    CopyFrom(*source);
}

void TBaseFtConfig::CopyFrom(const TBaseFtConfig& source)
{
    LogDetailed = source.LogDetailed;
    TimeBetweenActions = source.TimeBetweenActions;
    TrackDirectories = source.TrackDirectories;
    ExactTimeMode = source.ExactTimeMode;
    ExactTime.SetText(source.ExactTime.GetText());
}

void TBaseFtConfig::LoadFromIni(const TCustomIniFile& ini)
{
    LogDetailed = ini.ReadBool(SectionGeneral, "LogDetailed", false);
    TimeBetweenActions = ini.ReadInteger(SectionGeneral, "TimeBetweenActions", 60);
    ExactTimeMode = ini.ReadBool(SectionGeneral, "ExactTimeMode", false);
    ExactTime.SetText(ini.ReadString(SectionGeneral, "ExactTime", DefaultExactTime));
    // A stored text that yields no times falls back to the 18:00 default.
    if (ExactTime.Count() == 0)
        ExactTime.SetText(DefaultExactTime);
    // A missing TrackDirectory key reads as an empty path.
    for (int n = 0; n < TrackDirectoryCount; ++n)
        TrackDirectories[n] = ini.ReadString(DirectorySection(n), "TrackDirectory", "");
}

void TBaseFtConfig::SaveToIni(TCustomIniFile& ini) const
{
    ini.WriteBool(SectionGeneral, "LogDetailed", LogDetailed);
    ini.WriteInteger(SectionGeneral, "TimeBetweenActions", TimeBetweenActions);
    ini.WriteBool(SectionGeneral, "ExactTimeMode", ExactTimeMode);
    ini.WriteString(SectionGeneral, "ExactTime", ExactTime.GetText());
    for (int n = 0; n < TrackDirectoryCount; ++n)
        ini.WriteString(DirectorySection(n), "TrackDirectory", TrackDirectories[n]);
}

void TBaseFtConfig::LoadFromFile(const std::string& path)
{
    const auto logReadError = [&path](const std::string& reason) {
        WriteLog(ferrix::LogError, Format("Error reading data from %s : %s", path.c_str(), reason.c_str()));
    };
    try {
        TMemIniFile ini(path);
        // A file that exists but cannot be read loads as a missing one, with a word in the log.
        if (ini.ReadError() != 0)
            logReadError(SysErrorMessage(ini.ReadError()));
        // The inner try logs a LoadFromIni failure and still reaches UpdateFile; the fields read
        // before the failure keep their new values.
        try {
            LoadFromIni(ini);
        } catch (const std::exception& e) {
            logReadError(e.what());
        }
        // UpdateFile runs even after a failed load; if it fails in turn, the outer catch logs it
        // with the same message text.
        ini.UpdateFile();
    } catch (const std::exception& e) {
        logReadError(e.what());
    }
}

void TBaseFtConfig::SaveToFile(const std::string& path) const
{
    // The keys gather in memory and reach the file in one replacement, so a failed save
    // leaves the old file whole.
    try {
        TMemIniFile ini(path);
        SaveToIni(ini);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        WriteLog(ferrix::LogError, Format("Error writing data to %s : %s", path.c_str(), e.what()));
    }
}
