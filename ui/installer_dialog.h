// The main dialog: the path of the installed product executable, Browse, the
// maker button, Install and Exit, with the welcome banner across the top.
#pragma once

#include "banner_static.h"
#include "install_procedure.h"
#include "mfc.h"

namespace tavisto::ui {

// How the dialog tells the system why it holds off a logoff or shutdown:
// user32's ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy (Windows
// Vista and later), looked up when the program starts; empty where the system
// has none. Tests put recorders in their place.
struct ShutdownReasonFunctions {
    BOOL(WINAPI* create)(HWND window, LPCWSTR reason);
    BOOL(WINAPI* destroy)(HWND window);
};
extern ShutdownReasonFunctions shutdownReason;

class InstallerDialog : public CDialog {
public:
    explicit InstallerDialog(CWnd* parent = nullptr);
    ~InstallerDialog() override;

    // The product executable, as the path field shows it.
    CString targetPath;
    // The folder for the temporary file and the side files, ending in a separator
    // once known; set by the pre-fill and by Browse, never by typing.
    CString targetFolder;
    BannerStatic banner;
    CStatic stepLabel;      // control 1005, "&2."
    CStatic readyText;      // control 1004
    CButton installButton;  // control 1, Install
    // The application icon, shown while the dialog is minimised.
    HICON icon;
    // True while RunInstall runs. The progress window's pump dispatches every
    // message, so the dialog's commands could arrive inside the install; each
    // command handler refuses to run meanwhile.
    bool installing = false;
    // The program's exit code: the outcome of the last Install, so that a
    // deployment tool can tell what happened.
    int exitCode = install::kClosedWithoutInstallExitCode;

    // Reads the product's folder from its application-path entry in the registry;
    // true when it stored a folder into the string, which is unchanged otherwise.
    bool FindInstalledExecutable(CString& folder);
    // targetFolder = drive and directory of targetPath.
    void UpdateTargetFolder();
    // Install enabled, and the "&2." step shown, exactly when targetPath exists.
    void UpdateInstallButton();
    // Takes the path field into targetPath and runs the install procedure with the
    // progress window over this dialog; commands are refused until it returns.
    // `report`, when given, gets what the run found besides its result.
    install::InstallResult RunInstall(install::InstallReport* report = nullptr);

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    // The user changed the system's colours: the dialogs take them up at once.
    void OnSysColorChange();
    // A logoff or shutdown asks: not while an install runs.
    bool OnQueryEndSession();
    void OnMakerInfo();
    void OnBrowse();
    void OnChangePath();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    // Install: runs the install and shows its result; ends the dialog after a
    // success, and runs it again while the customer answers Retry.
    void OnOK() override;
    void OnCancel() override;

    DECLARE_MESSAGE_MAP()
};

}  // namespace tavisto::ui
