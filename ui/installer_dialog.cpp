#include "installer_dialog.h"

#include "file_exists.h"
#include "info_dialogs.h"
#include "installed_folder.h"
#include "installer_app.h"
#include "resource.h"
#include "target_location.h"
#include "window_progress.h"

namespace tavisto::ui {

namespace {

static_assert(install::kIconExclamation == MB_ICONEXCLAMATION && install::kIconInformation == MB_ICONINFORMATION);
static_assert(install::kButtonsOk == MB_OK && install::kButtonsRetryCancel == MB_RETRYCANCEL);

template <typename Function>
Function User32Function(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("user32.dll"), name)));
}

// The dialog from the start of an install to its end: its handlers refuse
// every command and a logoff or shutdown is held off, with the reason the
// system shows. The progress window holds the dialog disabled while it shows,
// and enables it again before it hides, so that the activation comes back to
// the dialog and not to another program: the refusal can't rest on the dialog
// being disabled. On the way out the field shows targetPath again, should an
// edit have got through, and the control that had the focus gets it back.
class InstallLockout {
public:
    explicit InstallLockout(InstallerDialog& dialog) : dialog_(dialog), focus_(::GetFocus()) {
        dialog_.installing = true;
        if (shutdownReason.create != nullptr) {
            wchar_t reason[256] = {};
            if (::LoadStringW(AfxGetInstanceHandle(), IDS_SHUTDOWN_REASON, reason, 256) > 0)
                reasonGiven_ = AsBool(shutdownReason.create(dialog_.m_hWnd, reason));
        }
    }
    ~InstallLockout() {
        if (reasonGiven_ && shutdownReason.destroy != nullptr) shutdownReason.destroy(dialog_.m_hWnd);
        dialog_.installing = false;
        dialog_.UpdateData(false);
        if (focus_ != nullptr && ::IsWindow(focus_) && ::IsChild(dialog_.m_hWnd, focus_)) ::SetFocus(focus_);
    }
    InstallLockout(const InstallLockout&) = delete;
    InstallLockout& operator=(const InstallLockout&) = delete;

private:
    InstallerDialog& dialog_;
    HWND focus_;
    bool reasonGiven_ = false;
};

}  // namespace

ShutdownReasonFunctions shutdownReason = {
    User32Function<decltype(ShutdownReasonFunctions::create)>("ShutdownBlockReasonCreate"),
    User32Function<decltype(ShutdownReasonFunctions::destroy)>("ShutdownBlockReasonDestroy")};

BEGIN_MESSAGE_MAP(InstallerDialog, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_SYSCOLORCHANGE()
    ON_WM_QUERYENDSESSION()
    ON_BN_CLICKED(IDC_MAKER_INFO, OnMakerInfo)
    ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
    ON_EN_CHANGE(IDC_TARGET_PATH, OnChangePath)
END_MESSAGE_MAP()

InstallerDialog::InstallerDialog(CWnd* parent)
    : CDialog(IDD_INSTALLER, parent),
      icon(::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDI_APPLICATION_ICON))) {}

InstallerDialog::~InstallerDialog() = default;

void InstallerDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_STEP_LABEL, stepLabel);
    DDX_Control(dx, IDC_READY_TEXT, readyText);
    DDX_Control(dx, IDOK, installButton);
    DDX_Text(dx, IDC_TARGET_PATH, targetPath);
}

bool InstallerDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();

    CString aboutItem;
    aboutItem.LoadString(IDS_ABOUT_ITEM);
    if (!aboutItem.IsEmpty()) {
        if (HMENU menu = GetSystemMenu(false)) {
            ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuA(menu, MF_STRING, IDM_ABOUT, aboutItem);
        }
    }

    // Placed in pixels, so it stays at (8, 8) whatever the dialog font.
    const RECT bannerRect = {8, 8, 388, 42};
    if (banner.Create("", WS_CHILD | WS_VISIBLE | SS_SIMPLE, bannerRect, this, 0xFFFF)) {
        banner.textEnabled = 129;
        banner.ShowWindow(SW_SHOWNORMAL);
    }

    CString placeholder;
    placeholder.LoadString(IDS_PATH_PLACEHOLDER);
    if (FindInstalledExecutable(targetFolder))
        targetPath = targetFolder + install::kProductName;
    else
        targetPath = placeholder;

    UpdateData(false);
    UpdateInstallButton();
    // The focus starts in the path field, so that Enter is the default button,
    // Install: the first tab stop is the maker button, which would take Enter
    // for itself. The dialog manager selects the field's text on the way, so
    // typing replaces the path. False: the focus is set.
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_TARGET_PATH)), TRUE);
    return false;
}

bool InstallerDialog::FindInstalledExecutable(CString& folder) {
    std::string found;
    if (!install::FindInstalledFolder(&found)) return false;
    folder = found.c_str();
    return true;
}

void InstallerDialog::UpdateTargetFolder() { targetFolder = FolderOfPath(targetPath, runtime::AnsiLeadBytes()); }

void InstallerDialog::UpdateInstallButton() {
    const bool ok = install::FileExists(targetPath);
    installButton.EnableWindow(ok);
    readyText.ShowWindow(ok ? SW_SHOW : SW_HIDE);
    stepLabel.ShowWindow(ok ? SW_SHOW : SW_HIDE);
}

void InstallerDialog::OnChangePath() {
    if (installing) return;
    UpdateData(true);
    UpdateInstallButton();
}

void InstallerDialog::OnBrowse() {
    if (installing) return;
    CString filter;
    filter.LoadString(IDS_BROWSE_FILTER);
    CFileDialog dialog(true, "exe", nullptr, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, filter, this);
    if (dialog.DoModal() != IDOK) return;
    targetPath = dialog.GetPathName();
    UpdateTargetFolder();
    UpdateData(false);
    UpdateInstallButton();
}

install::InstallResult InstallerDialog::RunInstall(install::InstallReport* report) {
    UpdateData(true);
    install::InstallRequest request;
    request.targetPath = targetPath.str();
    request.targetFolder = targetFolder.str();
    request.programFolder = install::OwnProgramFolder();
    WindowProgress progress(this);
    request.progress = &progress;
    CString title, text;
    title.LoadString(IDS_PROGRESS_TITLE);
    text.LoadString(IDS_PROGRESS_TEXT);
    request.progressTitle = title.str();
    request.progressText = text.str();

    const InstallLockout lockout(*this);
    return install::RunInstallProcedure(request, report);
}

void InstallerDialog::OnOK() {
    if (installing) return;  // a second Install while the first one runs
    for (;;) {
        install::InstallReport report;
        const install::InstallResult result = RunInstall(&report);
        const install::InstallOutcome& outcome = install::OutcomeOf(result);
        exitCode = install::ExitCodeOf(result, report.alreadyFull);
        CString text;
        text.LoadString(outcome.messageId);
        const int answer = AfxMessageBox(install::OutcomeText(text.str(), report).c_str(),
                                         static_cast<UINT>(outcome.buttons) | outcome.icon);
        if (outcome.result == install::kInstallOk) {
            CDialog::OnOK();
            return;
        }
        // Retry: the program that was named has been closed, or should have been.
        if (answer != IDRETRY) return;
    }
}

void InstallerDialog::OnCancel() {
    if (installing) return;  // Exit, Escape or the close box would end the dialog under the install
    CDialog::OnCancel();
}

void InstallerDialog::OnSysCommand(UINT id, LPARAM lParam) {
    // The system keeps the low four bits of the identifier for itself.
    if ((id & 0xFFF0) == IDM_ABOUT) {
        if (installing) return;
        AboutDialog about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(id, lParam);
    }
}

void InstallerDialog::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(&client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    ::DrawIcon(dc, x, y, icon);
}

void InstallerDialog::OnSysColorChange() {
    UseSystemDialogColours();
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

bool InstallerDialog::OnQueryEndSession() {
    // The install's temporary file and the replacement would be cut off midway.
    // The system then names the program with its reason; a user who ends the
    // session anyway ends it, and the replacement in one step leaves the old
    // or the new target, never neither.
    return !installing;
}

HCURSOR InstallerDialog::OnQueryDragIcon() { return static_cast<HCURSOR>(icon); }

void InstallerDialog::OnMakerInfo() {
    if (installing) return;
    MakerInfoDialog maker(this);
    maker.DoModal();
}

}  // namespace tavisto::ui
