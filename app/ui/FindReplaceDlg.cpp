/*
 * Builds a modeless search dialog in code, in a find or a replace form, and turns its controls
 * into signals. It does no searching itself: the buttons emit the current text and options, and
 * whoever is connected acts on them. Marking all matches is left to a highlighter bound to the
 * view given to AttachView. Typing, the check boxes, showing, hiding and a change of view all lead
 * to UpdateHighlight, which alone decides whether that highlighter searches or is cleared.
 */
#include "FindReplaceDlg.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "MatchHighlighter.h"

namespace {

// Object names let tests and scripts reach the controls without knowing the layout.
template <class T>
T* Named(T* pWidget, const char* pszName) {
    pWidget->setObjectName(QString::fromLatin1(pszName));
    return pWidget;
}

}  // namespace

// bReplace is settled for the dialog's life. The replace field and its buttons exist only in the
// replace form, the direction buttons only in the find form, so other methods test those pointers
// before using them.
CFindReplaceDialog::CFindReplaceDialog(bool bReplace, QWidget* pParent)
    : QDialog(pParent), m_bReplace(bReplace) {
    setWindowTitle(bReplace ? tr("Replace") : tr("Find"));
    // The text behind stays usable while the dialog is open.
    setModal(false);

    auto* pFields = new QGridLayout;
    m_pFindWhat = Named(new QLineEdit(this), "findWhat");
    auto* pFindLabel = new QLabel(tr("Fi&nd what:"), this);
    pFindLabel->setBuddy(m_pFindWhat);
    pFields->addWidget(pFindLabel, 0, 0);
    pFields->addWidget(m_pFindWhat, 0, 1);
    if (bReplace) {
        m_pReplaceWith = Named(new QLineEdit(this), "replaceWith");
        auto* pWithLabel = new QLabel(tr("Re&place with:"), this);
        pWithLabel->setBuddy(m_pReplaceWith);
        pFields->addWidget(pWithLabel, 1, 0);
        pFields->addWidget(m_pReplaceWith, 1, 1);
    }
    m_pFindWhat->setMinimumWidth(m_pFindWhat->fontMetrics().averageCharWidth() * 30);

    m_pWholeWord = Named(new QCheckBox(tr("Match &whole word only"), this), "wholeWord");
    m_pMatchCase = Named(new QCheckBox(tr("Match &case"), this), "matchCase");
    m_pRegex = Named(new QCheckBox(tr("Regular e&xpression"), this), "regex");
    m_pRegex->setToolTip(tr(
        "Perl-compatible syntax; ^ and $ match at each line. In the replacement \\0 to \\9 stand "
        "for the match and its groups, \\\\ for a backslash."));
    m_pHighlightAll = Named(new QCheckBox(tr("&Highlight all"), this), "highlightAll");
    auto* pChecks = new QVBoxLayout;
    pChecks->addWidget(m_pWholeWord);
    pChecks->addWidget(m_pMatchCase);
    pChecks->addWidget(m_pRegex);
    pChecks->addWidget(m_pHighlightAll);
    pChecks->addStretch();

    auto* pOptions = new QHBoxLayout;
    pOptions->addLayout(pChecks);
    if (!bReplace) {
        auto* pDirection = Named(new QGroupBox(tr("Direction"), this), "direction");
        m_pUp = Named(new QRadioButton(tr("Up"), pDirection), "up");
        m_pDown = Named(new QRadioButton(tr("&Down"), pDirection), "down");
        // One direction has to be checked from the start; after that the radio buttons exclude
        // each other.
        m_pDown->setChecked(true);
        auto* pRadios = new QHBoxLayout(pDirection);
        pRadios->addWidget(m_pUp);
        pRadios->addWidget(m_pDown);
        pOptions->addWidget(pDirection);
    }

    auto* pLeft = new QVBoxLayout;
    pLeft->addLayout(pFields);
    pLeft->addLayout(pOptions);

    auto* pButtons = new QVBoxLayout;
    m_pFindNext = Named(new QPushButton(tr("&Find Next"), this), "findNext");
    // Enter in a text field then acts as Find Next.
    m_pFindNext->setDefault(true);
    pButtons->addWidget(m_pFindNext);
    if (bReplace) {
        m_pReplace = Named(new QPushButton(tr("&Replace"), this), "replace");
        m_pReplaceAll = Named(new QPushButton(tr("Replace &All"), this), "replaceAll");
        pButtons->addWidget(m_pReplace);
        pButtons->addWidget(m_pReplaceAll);
    }
    auto* pCancel = Named(new QPushButton(tr("Cancel"), this), "cancel");
    pButtons->addWidget(pCancel);
    pButtons->addStretch();

    auto* pMain = new QHBoxLayout(this);
    pMain->addLayout(pLeft);
    pMain->addLayout(pButtons);
    // The dialog takes its size from the layout and cannot be resized by the user.
    pMain->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_pFindWhat, &QLineEdit::textChanged, this, &CFindReplaceDialog::UpdateButtons);
    // Text and options are read at the click, so the signal carries what the controls show at that
    // moment.
    connect(m_pFindNext, &QPushButton::clicked, this,
            [this] { emit FindNext(GetFindWhat(), GetOptions()); });
    if (bReplace) {
        connect(m_pReplace, &QPushButton::clicked, this,
                [this] { emit ReplaceCurrent(GetFindWhat(), GetReplaceWith(), GetOptions()); });
        connect(m_pReplaceAll, &QPushButton::clicked, this,
                [this] { emit ReplaceAll(GetFindWhat(), GetReplaceWith(), GetOptions()); });
    }
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
    // These boxes change the marks at once, without the typing delay. Asking isVisible() keeps
    // options set on a hidden dialog from marking anything yet.
    for (QCheckBox* pBox : {m_pWholeWord, m_pMatchCase, m_pRegex, m_pHighlightAll})
        connect(pBox, &QCheckBox::toggled, this, [this] { UpdateHighlight(isVisible()); });
    m_pTypingPause = new QTimer(this);
    m_pTypingPause->setSingleShot(true);
    m_pTypingPause->setInterval(kTypingPauseMs);
    connect(m_pTypingPause, &QTimer::timeout, this, [this] { UpdateHighlight(isVisible()); });
    // Each edit starts the timer afresh, so the marks follow only once typing has paused for
    // kTypingPauseMs. The empty qOverload picks start() without arguments, as QTimer has other
    // overloads.
    connect(m_pFindWhat, &QLineEdit::textChanged, m_pTypingPause, qOverload<>(&QTimer::start));
    connect(m_pHighlightAll, &QCheckBox::toggled, this, &CFindReplaceDialog::HighlightAllToggled);
    // The field is still empty and has sent no textChanged, so the buttons are disabled by hand
    // here.
    UpdateButtons();
}

// Moves the highlighting to another view; null leaves the dialog without a highlighter. A
// highlighter belongs to one view, so the old one is deleted, and its signal connections go with
// it.
void CFindReplaceDialog::AttachView(QTextEdit* pView) {
    delete m_pHighlighter;
    m_pHighlighter = pView != nullptr ? new CMatchHighlighter(pView, this) : nullptr;
    if (m_pHighlighter != nullptr)
        connect(m_pHighlighter, &CMatchHighlighter::TooComplex, this,
                &CFindReplaceDialog::HighlightAllTooComplex);
    // If the dialog is already open, the new view gets its marks at once.
    UpdateHighlight(isVisible());
}

bool CFindReplaceDialog::IsHighlightAll() const {
    return m_pHighlightAll->isChecked();
}

void CFindReplaceDialog::SetHighlightAll(bool bOn) {
    // When this changes the box, its toggled signal updates the marks and is passed on as
    // HighlightAllToggled; setting the same state again does nothing.
    m_pHighlightAll->setChecked(bOn);
}

void CFindReplaceDialog::showEvent(QShowEvent* pEvent) {
    QDialog::showEvent(pEvent);
    // The marks were cleared on hiding, and the text or options may have changed since, so the
    // search is set anew.
    UpdateHighlight(true);
}

void CFindReplaceDialog::hideEvent(QHideEvent* pEvent) {
    // Marks are not left in the view once the dialog is gone from the screen.
    UpdateHighlight(false);
    QDialog::hideEvent(pEvent);
}

void CFindReplaceDialog::UpdateHighlight(bool bShown) {
    // This call already uses the current text, so a timeout still waiting from earlier typing
    // would only repeat the work.
    m_pTypingPause->stop();
    if (m_pHighlighter == nullptr) return;
    if (bShown && m_pHighlightAll->isChecked())
        m_pHighlighter->SetSearch(GetFindWhat(), GetOptions());
    else
        m_pHighlighter->Clear();
}

void CFindReplaceDialog::SetFindWhat(const QString& strWhat) {
    // A changed text also updates the buttons and starts the typing timer, just as typing does.
    // The selection lets the user type over it.
    m_pFindWhat->setText(strWhat);
    m_pFindWhat->selectAll();
}

QString CFindReplaceDialog::GetFindWhat() const {
    return m_pFindWhat->text();
}

QString CFindReplaceDialog::GetReplaceWith() const {
    return m_pReplaceWith != nullptr ? m_pReplaceWith->text() : QString();
}

CTextFinder::Options CFindReplaceDialog::GetOptions() const {
    CTextFinder::Options options;
    options.setFlag(CTextFinder::MatchCase, m_pMatchCase->isChecked());
    options.setFlag(CTextFinder::WholeWord, m_pWholeWord->isChecked());
    options.setFlag(CTextFinder::RegularExpression, m_pRegex->isChecked());
    // The replace form has no direction buttons, so its options never contain Up.
    options.setFlag(CTextFinder::Up, m_pUp != nullptr && m_pUp->isChecked());
    return options;
}

void CFindReplaceDialog::SetOptions(CTextFinder::Options options) {
    m_pMatchCase->setChecked(options.testFlag(CTextFinder::MatchCase));
    m_pWholeWord->setChecked(options.testFlag(CTextFinder::WholeWord));
    m_pRegex->setChecked(options.testFlag(CTextFinder::RegularExpression));
    // Both buttons are set because a checked radio button in an exclusive group ignores
    // setChecked(false). Going from Up to Down, the first call has no effect and checking Down is
    // what clears Up.
    if (m_pUp != nullptr) {
        m_pUp->setChecked(options.testFlag(CTextFinder::Up));
        m_pDown->setChecked(!options.testFlag(CTextFinder::Up));
    }
}

// An empty search text disables each button that would start a search or a replacement; an empty
// replacement is allowed and deletes the match.
void CFindReplaceDialog::UpdateButtons() {
    const bool bHaveWhat = !m_pFindWhat->text().isEmpty();
    m_pFindNext->setEnabled(bHaveWhat);
    if (m_pReplace != nullptr) m_pReplace->setEnabled(bHaveWhat);
    if (m_pReplaceAll != nullptr) m_pReplaceAll->setEnabled(bHaveWhat);
}
