/*
 * Builds the setup dialog in code and keeps at most one settings page alive. A page is created
 * under the selected tab's area, is given the shared settings, and is deleted on a tab change, in
 * done or in the destructor. Clicks on tabs arrive through currentChanged, while ShowPage switches
 * with that signal blocked and calls OnTabSelChange itself. Both paths must destroy the old page
 * first, because OnTabSelChange overwrites m_pPage.
 */
#include "Setup/KorvexSetupDlg.h"

#include "Setup/AdapterList.h"
#include "Setup/SetupStrings.h"
#include "Setup/SetupUi.h"
#include "Setup/SoundControlDlg.h"
#include "Setup/VideoAdvControlDgl.h"
#include "Setup/VideoControlDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>

namespace Vask::Setup {

CKorvexSetupDlg::CKorvexSetupDlg(SetupSettings& settings, const AdapterList& adapters, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_Settings(settings),
      m_Adapters(adapters)
{
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("Stolmark: Halvane"));
    setFixedSize(DluSize(WIDTH, HEIGHT));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("148"));
    picture->setGeometry(DluRect(7, 7, 93, 165));
    picture->setPixmap(PaintSidePicture(picture->size()));
    picture->setFrameShape(QFrame::Panel);
    picture->setFrameShadow(QFrame::Sunken);

    m_pTabs = new QTabWidget(this);
    m_pTabs->setObjectName(QString::number(TAB_CONTROL));
    m_pTabs->setGeometry(DluRect(106, 7, 216, 145));

    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setObjectName(QStringLiteral("1"));
    m_pOk->setGeometry(DluRect(213, 157, 50, 14));
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setObjectName(QStringLiteral("2"));
    m_pCancel->setGeometry(DluRect(272, 157, 50, 14));
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);

    OnInitDialog();
}

CKorvexSetupDlg::~CKorvexSetupDlg()
{
    // Finds nothing left after done; otherwise it deletes the page before Qt deletes the tab area
    // that is its parent.
    DestroyPage();
}

void CKorvexSetupDlg::OnInitDialog()
{
    const QIcon icon = MakeSetupIcon();
    setWindowIcon(icon);
    const int strings[] = {IDS_VIDEO, IDS_RENDER, IDS_SOUND};
    {
        const QSignalBlocker quiet(m_pTabs);
        for (int page = 0; page < 3; ++page) {
            // Each tab's area holds the page while it is shown.
            auto* area = new QWidget();
            const int tab = m_pTabs->addTab(area, LoadSetupString(strings[page]));
            m_pTabs->tabBar()->setTabData(tab, page);
        }
    }
    connect(m_pTabs, &QTabWidget::currentChanged, this, [this] {
        OnTabSelChanging();
        OnTabSelChange();
    });
    // Tab 0 became current when it was added, so no change signal would come for it and the first
    // page has to be asked for.
    ShowPage(0);
}

void CKorvexSetupDlg::DestroyPage()
{
    // m_pPage is cleared first, so that code running during the delete gets null from GetPage and
    // not a half-destroyed page. Without a page, deleting null does nothing.
    QWidget* page = m_pPage;
    m_pPage = nullptr;
    delete page;
}

void CKorvexSetupDlg::ShowPage(int32_t n)
{
    DestroyPage();
    if (n < 0 || n > 2)
        return;
    {
        // Unblocked, a change of index would make a page through the handler, and the call below
        // would then make a second one and lose the pointer to the first.
        const QSignalBlocker quiet(m_pTabs);
        m_pTabs->setCurrentIndex(n);
    }
    OnTabSelChange();
}

void CKorvexSetupDlg::OnTabSelChanging()
{
    DestroyPage();
}

void CKorvexSetupDlg::OnTabSelChange()
{
    const int tab = m_pTabs->currentIndex();
    if (tab < 0)
        return;
    QWidget* area = m_pTabs->widget(tab);
    const int page = m_pTabs->tabBar()->tabData(tab).toInt();
    switch (page) {
    case 0:
        m_pPage = new VideoControlDlg(m_Settings, m_Adapters.GetSelected(), area);
        break;
    case 1:
        m_pPage = new VideoAdvControlDgl(m_Settings, area);
        break;
    case 2:
        m_pPage = new SoundControlDlg(m_Settings, area);
        break;
    default:
        m_iPageIndex = -1;
        return;
    }
    m_iPageIndex = page;
    m_pPage->move(0, 0);
    m_pPage->show();
}

void CKorvexSetupDlg::done(int result)
{
    // Accept and reject both end here, so Cancel destroys the page as well; what it stores stays
    // in memory, as InitInstance saves only after OK.
    DestroyPage();
    QDialog::done(result);
}

}  // namespace Vask::Setup
