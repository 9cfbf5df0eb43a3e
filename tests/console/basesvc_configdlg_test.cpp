// The base settings dialog on real settings files: what it shows, what OK writes (and leaves
// byte for byte), and what Cancel, a refusing Validate and an error leave unwritten.
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "console/basesvc_configdlg.h"
#include "consolekit.h"
#include "testkit.h"

namespace {

// A settings file as a save writes it, with directories 1 to 63 filled and keys and sections
// that the settings model does not know.
std::string SettingsFile(int seconds)
{
    // TimeBetweenActions carries the interval in seconds, and the CustomKey line keeps blanks
    // around its value, so a byte-for-byte comparison shows whether a save rewrote lines it had no
    // reason to touch.
    std::string text = "; written by hand\n[General]\nLogDetailed=0\nTimeBetweenActions=" + std::to_string(seconds) +
                       "\nExactTimeMode=0\nExactTime=07:30 18:00\nCustomKey = kept as it is \n";
    // Writes Directory0 to Directory63. Only Directory0, as /srv/data, is what the dialog edits;
    // /srv/d1 to /srv/d63 never contain "/srv/data", so replacing the first
    // "TrackDirectory=/srv/data" hits Directory0 alone.
    for (int n = 0; n < 64; ++n)
        text += "[Directory" + std::to_string(n) + "]\nTrackDirectory=" + (n == 0 ? "/srv/data" : "/srv/d" + std::to_string(n)) + "\n";
    // A trailing unknown section, whose value holds a semicolon, and a final blank line must also
    // come back unchanged after OK.
    return text + "[Extra]\nanything=goes ; here\n\n";
}

// Replaces only the first occurrence. A missing pattern fails the test at once, instead of
// silently comparing the file against the unedited text.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Builds the dialog through its class reference, the only way one can be built. An empty pcName
// stands for this PC, which the browse test relies on.
std::unique_ptr<TBaseSvcConfigDlg> OpenDialog(const std::string& path, const std::string& pcName = "")
{
    return DlgClassOf<TBaseSvcConfigDlg>()(nullptr, pcName, path, ConfigClassOf<TBaseFtConfig>());
}

// Shows the dialog modally and runs action in it; returns the modal result.
int RunModal(QDialog& dialog, const std::function<void()>& action)
{
    // The action runs once the dialog is up as a modal window. exec returns only after something
    // inside the action ends the dialog.
    AnswerNextModal([action](QWidget*) { action(); });
    return dialog.exec();
}

// Refuses every OK, or raises, and counts its calls.
class TRefusingDlg : public TBaseSvcConfigDlg {
public:
    using TBaseSvcConfigDlg::TBaseSvcConfigDlg;
    // Throws when Raise is set. Otherwise it refuses every configuration whose first track
    // directory is not exactly "/srv/accepted", so the untouched "/srv/data" is always refused.
    void Validate(TBaseFtConfig& configuration, bool& refuse) override
    {
        ++Calls;
        if (Raise)
            throw Exception("Le répertoire n'existe pas");
        refuse = configuration.GetTrackDirectory(0) != "/srv/accepted";
    }
    int Calls = 0;
    bool Raise = false;
};

}  // namespace

// Seconds are shown as whole minutes, truncated and clamped to the control's range, and OK stores
// the shown minutes times 60.
TEST(BaseSvcConfigDlg, IntervalsShownInWholeMinutesWithinTheRangeAndSavedInSeconds)
{
    struct Case {
        int Seconds, Shown, Saved;
    };
    // 90 s shows 1 (truncated) and saves 60. 30 s is below the minimum and shows 1, saving 60.
    // 7200 s is above the maximum of 60 and saves 3600. 600 s round-trips unchanged.
    for (const Case& c : {Case{90, 1, 60}, Case{30, 1, 60}, Case{7200, 60, 3600}, Case{600, 10, 600}}) {
        TempDir dir;
        const std::string original = SettingsFile(c.Seconds);
        WriteTextFile(dir / "ferrix_local.ini", original);
        auto dialog = OpenDialog(dir / "ferrix_local.ini");
        EXPECT_EQ(dialog->SeFreq->value(), c.Shown) << c.Seconds;
        EXPECT_EQ(RunModal(*dialog, [&] { dialog->BtnOK->click(); }), QDialog::Accepted);
        // Only the interval line changes: unknown keys, sections and directories 1 to 63 stay.
        EXPECT_EQ(ReadTextFile(dir / "ferrix_local.ini"),
                  Replaced(original, "TimeBetweenActions=" + std::to_string(c.Seconds),
                           "TimeBetweenActions=" + std::to_string(c.Saved)));
    }
}

// Only the class reference builds a dialog: it runs FormCreate, which makes the settings object.
TEST(BaseSvcConfigDlg, NoDialogWithoutItsSettingsObject)
{
    // A dialog cannot be built directly from these arguments. The key type cannot be default-made
    // either, so code outside the class reference has no way to make one.
    static_assert(!std::is_constructible_v<TBaseSvcConfigDlg, QWidget*, const std::string&, const std::string&,
                                           TBaseFtConfigClass>);
    static_assert(!std::is_default_constructible_v<TDlgCreateKey>);
}

TEST(BaseSvcConfigDlg, OkStoresTheEditedControls)
{
    TempDir dir;
    WriteTextFile(dir / "ferrix_local.ini", SettingsFile(300));
    auto dialog = OpenDialog(dir / "ferrix_local.ini");
    EXPECT_EQ(dialog->windowTitle(), "Rurivure Service Parameters");
    EXPECT_EQ(dialog->EdCentralizationDir->text(), "/srv/data");
    EXPECT_FALSE(dialog->CbLogDetailed->isChecked());
    // The blanks around the path are kept to show what the dialog stores versus what the file
    // returns.
    dialog->EdCentralizationDir->setText(" /srv/new data ");
    dialog->CbLogDetailed->setChecked(true);
    dialog->SeFreq->setValue(45);
    // Return in the line edit triggers OK as the default button.
    EXPECT_EQ(RunModal(*dialog, [&] { QTest::keyClick(dialog->EdCentralizationDir, Qt::Key_Return); }),
              QDialog::Accepted);
    TBaseFtConfig saved;
    saved.LoadFromFile(dir / "ferrix_local.ini");
    // Stored as typed; the INI file drops the blanks around a value, as INI files do.
    EXPECT_EQ(dialog->Config->GetTrackDirectory(0), " /srv/new data ");
    EXPECT_EQ(saved.GetTrackDirectory(0), "/srv/new data");
    EXPECT_TRUE(saved.LogDetailed);
    // 45 minutes saved as 45 × 60 = 2700 seconds.
    EXPECT_EQ(saved.TimeBetweenActions, 2700);
    // Directory63, which the dialog never shows, survives the save.
    EXPECT_EQ(saved.GetTrackDirectory(63), "/srv/d63");
}

TEST(BaseSvcConfigDlg, CancelEscAndClosingWriteNothing)
{
    TempDir dir;
    const std::string original = SettingsFile(120);
    WriteTextFile(dir / "ferrix_local.ini", original);
    auto dialog = OpenDialog(dir / "ferrix_local.ini");
    dialog->EdCentralizationDir->setText("/elsewhere");
    dialog->SeFreq->setValue(7);
    // The same dialog is run three times. Each of Cancel, Escape and close must return Rejected
    // without a write, so the file stays as it was after all three.
    EXPECT_EQ(RunModal(*dialog, [&] { dialog->BtnCancel->click(); }), QDialog::Rejected);
    EXPECT_EQ(RunModal(*dialog, [&] { QTest::keyClick(dialog->EdCentralizationDir, Qt::Key_Escape); }),
              QDialog::Rejected);
    EXPECT_EQ(RunModal(*dialog, [&] { dialog->close(); }), QDialog::Rejected);
    EXPECT_EQ(ReadTextFile(dir / "ferrix_local.ini"), original);
}

TEST(BaseSvcConfigDlg, ARefusingValidateKeepsTheDialogOpenSilentlyAndWritesNothing)
{
    TempDir dir;
    const std::string original = SettingsFile(120);
    WriteTextFile(dir / "ferrix_local.ini", original);
    auto dialog = DlgClassOf<TRefusingDlg>()(nullptr, "", dir / "ferrix_local.ini", ConfigClassOf<TBaseFtConfig>());
    auto& refusing = static_cast<TRefusingDlg&>(*dialog);
    bool openAfterOk = false;
    std::string fileAfterOk;
    // The first OK is refused because the directory is still /srv/data. The dialog must stay modal
    // with the file untouched; after the edit, the second OK passes and closes it.
    const int result = RunModal(*dialog, [&] {
        dialog->BtnOK->click();  // a message box here would block and fail the test
        openAfterOk = dialog->isVisible() && QApplication::activeModalWidget() == dialog.get();
        fileAfterOk = ReadTextFile(dir / "ferrix_local.ini");
        dialog->EdCentralizationDir->setText("/srv/accepted");
        dialog->BtnOK->click();
    });
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(fileAfterOk, original);
    // Validate ran once for each OK, both the refused and the accepted one.
    EXPECT_EQ(refusing.Calls, 2);
    EXPECT_EQ(result, QDialog::Accepted);
    // Only the edited Directory0 line differs from the original.
    EXPECT_EQ(ReadTextFile(dir / "ferrix_local.ini"),
              Replaced(original, "TrackDirectory=/srv/data", "TrackDirectory=/srv/accepted"));
}

TEST(BaseSvcConfigDlg, AnErrorOfOkIsShownInAnInformationBoxAndTheDialogStaysOpen)
{
    TempDir dir;
    const std::string original = SettingsFile(120);
    WriteTextFile(dir / "ferrix_local.ini", original);
    auto dialog = DlgClassOf<TRefusingDlg>()(nullptr, "", dir / "ferrix_local.ini", ConfigClassOf<TBaseFtConfig>());
    // Every OK now throws inside Validate, so no save is reached.
    static_cast<TRefusingDlg&>(*dialog).Raise = true;
    QString text;
    int icon = 0;
    int format = -1;
    bool openAfterBox = false;
    const int result = RunModal(*dialog, [&] {
        AnswerNextBox(&text, QMessageBox::Ok, &icon, &format);
        dialog->BtnOK->click();
        openAfterBox = dialog->isVisible();
        // The error leaves the dialog open, so it is closed here to let exec return.
        dialog->reject();
    });
    EXPECT_EQ(text, "Le répertoire n'existe pas");
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(format, Qt::PlainText);  // the text is shown as it stands, never as markup
    EXPECT_TRUE(openAfterBox);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(ReadTextFile(dir / "ferrix_local.ini"), original);
}

TEST(BaseSvcConfigDlg, AFileThatCannotBeWrittenKeepsTheDialogOpenAndANewFileIsPrivate)
{
    TempDir dir;
    const std::string original = SettingsFile(120);
    WriteTextFile(dir / "ferrix_local.ini", original);
    // A read-only file makes the first save fail.
    chmod((dir / "ferrix_local.ini").c_str(), 0444);
    auto dialog = OpenDialog(dir / "ferrix_local.ini");
    dialog->SeFreq->setValue(9);
    QString text;
    bool openAfterBox = false;
    // The failed write is reported in a box while the dialog stays open. Once write permission is
    // restored, the same edit is saved by the second OK.
    int result = RunModal(*dialog, [&] {
        AnswerNextBox(&text);
        dialog->BtnOK->click();
        openAfterBox = dialog->isVisible();
        chmod((dir / "ferrix_local.ini").c_str(), 0644);
        dialog->BtnOK->click();
    });
    EXPECT_EQ(text.toStdString(), "Unable to write to " + (dir / "ferrix_local.ini"));
    EXPECT_TRUE(openAfterBox);
    EXPECT_EQ(result, QDialog::Accepted);
    // 9 minutes saved as 540 seconds; nothing else changes.
    EXPECT_EQ(ReadTextFile(dir / "ferrix_local.ini"), Replaced(original, "TimeBetweenActions=120", "TimeBetweenActions=540"));

    // A settings file that does not exist yet is created on OK, and must be readable and writable
    // by its owner only.
    auto fresh = OpenDialog(dir / "new.ini");
    result = RunModal(*fresh, [&] { fresh->BtnOK->click(); });
    struct stat st {};
    ASSERT_EQ(stat((dir / "new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(result, QDialog::Accepted);
}

// A copy that others may read (as a save leaves it whose owner-only making failed) is readable by
// its owner only once a save has written the settings into it.
TEST(BaseSvcConfigDlg, ASaveTakesTheRightsOfOthersFromTheFile)
{
    TempDir dir;
    const std::string path = dir / "ferrix_local.ini";
    const std::string original = SettingsFile(120);
    WriteTextFile(path, original);
    // Starts from a file that group and others may read.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    auto dialog = OpenDialog(path);
    dialog->SeFreq->setValue(9);
    EXPECT_EQ(RunModal(*dialog, [&] { dialog->BtnOK->click(); }), QDialog::Accepted);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // After the save only the owner keeps access, and the content differs only in the interval
    // line.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadTextFile(path), Replaced(original, "TimeBetweenActions=120", "TimeBetweenActions=540"));
}

TEST(BaseSvcConfigDlg, BrowseButtonOnlyForThisPcAndTheChosenFolderReplacesTheText)
{
    TempDir dir;
    MakeDirWithFiles(dir / "data/chosen", {});
    WriteTextFile(dir / "ferrix_local.ini", SettingsFile(60));
    // Browsing shows only this PC's folders, so the button is hidden when the dialog edits the
    // settings of a named PC.
    EXPECT_TRUE(OpenDialog(dir / "ferrix_local.ini", "shop-pc")->BtnBrowseDir->isHidden());
    auto dialog = OpenDialog(dir / "ferrix_local.ini");
    EXPECT_FALSE(dialog->BtnBrowseDir->isHidden());

    dialog->EdCentralizationDir->setText(QString::fromStdString(dir / "data"));
    // A cancelled folder browser must leave the typed path as it was.
    AnswerNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    dialog->BtnBrowseDir->click();
    EXPECT_EQ(dialog->EdCentralizationDir->text().toStdString(), dir / "data");

    QString title;
    AnswerNextModal([&](QWidget* modal) {
        auto* browser = qobject_cast<QFileDialog*>(modal);
        title = browser->windowTitle();
        // The browser opens at the folder currently typed in the field.
        EXPECT_EQ(browser->directory().absolutePath().toStdString(), dir / "data");
        browser->setDirectory(QString::fromStdString(dir / "data/chosen"));
        static_cast<QDialog*>(browser)->accept();
    });
    dialog->BtnBrowseDir->click();
    EXPECT_EQ(title, "Select target directory");
    // The folder accepted in the browser replaces the field's text.
    EXPECT_EQ(dialog->EdCentralizationDir->text().toStdString(), dir / "data/chosen");
}

TEST(BaseSvcConfigDlg, AnEmptyFileNameMeansCfgLocalIniInTheCurrentDirectory)
{
    TempDir dir;
    // Switches the process into the temporary directory so that the default name resolves there.
    // Saved reports whether the previous directory could be recorded.
    TCurrentDirectory current(dir.Path());
    ASSERT_TRUE(current.Saved);
    WriteTextFile(dir / "cfg_local.ini", "[General]\nTimeBetweenActions=1200\n");
    auto dialog = OpenDialog("");
    const int shown = dialog->SeFreq->value();
    dialog->SeFreq->setValue(3);
    const int result = RunModal(*dialog, [&] { dialog->BtnOK->click(); });
    TBaseFtConfig saved;
    saved.LoadFromFile(dir / "cfg_local.ini");
    EXPECT_EQ(dialog->IniFileName, "cfg_local.ini");
    // 1200 seconds are shown as 20 minutes.
    EXPECT_EQ(shown, 20);
    EXPECT_EQ(result, QDialog::Accepted);
    // 3 minutes are written back to cfg_local.ini as 180 seconds.
    EXPECT_EQ(saved.TimeBetweenActions, 180);
}
