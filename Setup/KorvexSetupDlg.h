#pragma once
// The main dialog: the picture, three tabbed pages (video, render, sound) of
// which exactly one exists at a time, OK and Cancel.
#include <QDialog>

#include <cstdint>

class QPushButton;
class QTabWidget;

namespace Vask::Setup {

class AdapterList;
struct SetupSettings;

class CKorvexSetupDlg : public QDialog {
public:
    static constexpr int WIDTH = 329;
    static constexpr int HEIGHT = 178;
    static constexpr int TAB_CONTROL = 1000;

    CKorvexSetupDlg(SetupSettings& settings, const AdapterList& adapters, QWidget* parent = nullptr);
    // Deletes the page it still holds.
    ~CKorvexSetupDlg() override;

    void OnInitDialog();
    // Destroys the page shown; 0 to 2 then select that tab and show its page.
    void ShowPage(int32_t n);
    // The page shown is destroyed (it stores its values).
    void OnTabSelChanging();
    // The page of the selected tab is made and shown.
    void OnTabSelChange();

    // OK and Cancel end the dialog; the page is destroyed first, so that its
    // values are in the settings when the dialog returns.
    void done(int result) override;

    int32_t GetPageIndex() const { return m_iPageIndex; }
    QWidget* GetPage() const { return m_pPage; }
    QTabWidget* GetTabControl() const { return m_pTabs; }
    QPushButton* GetOkButton() const { return m_pOk; }
    QPushButton* GetCancelButton() const { return m_pCancel; }

private:
    void DestroyPage();

    SetupSettings& m_Settings;
    const AdapterList& m_Adapters;
    int32_t m_iPageIndex = -1;
    QWidget* m_pPage = nullptr;
    QTabWidget* m_pTabs = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};

}  // namespace Vask::Setup
