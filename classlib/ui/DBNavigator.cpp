/*
 * Runs a row of tool buttons that move through, edit and refresh a dataset. Signals from the
 * dataset lead to a fresh NavigatorCondition, a plain snapshot from which each button is enabled
 * or disabled. Clicks travel the other way, through BtnClick into the dataset, and the buttons
 * then wait for the dataset's signals instead of being updated by the click. The dataset comes
 * from a TDataSource, and follow moves the signal links whenever that source hands over another
 * one.
 */
#include "DBControls.h"

#include "Application.h"
#include "DataSet.h"
#include "DataSource.h"
#include "Dialogs.h"
#include "NavigatorGlyphs.h"
#include "UiTexts.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <array>

namespace {

constexpr int buttonCount = 10;

// The order here is the left-to-right order in the row. An enumerator left out would still
// compile: the spare slot would be filled with the enumerator of value 0.
constexpr std::array<TNavigateBtn, buttonCount> allButtons = {
    TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext, TNavigateBtn::nbLast, TNavigateBtn::nbInsert,
    TNavigateBtn::nbDelete, TNavigateBtn::nbEdit, TNavigateBtn::nbPost, TNavigateBtn::nbCancel, TNavigateBtn::nbRefresh,
};

// The two texts are references into UiTexts, not copies, so a label is only good while those
// strings exist.
struct ButtonLabel
{
    const char *name;
    const QString &hint;
    const QString &description;
};

ButtonLabel labelOf(TNavigateBtn button)
{
    switch (button) {
    case TNavigateBtn::nbFirst: return {"nbFirst", UiTexts::hintFirst, UiTexts::aboutFirst};
    case TNavigateBtn::nbPrior: return {"nbPrior", UiTexts::hintPrior, UiTexts::aboutPrior};
    case TNavigateBtn::nbNext: return {"nbNext", UiTexts::hintNext, UiTexts::aboutNext};
    case TNavigateBtn::nbLast: return {"nbLast", UiTexts::hintLast, UiTexts::aboutLast};
    case TNavigateBtn::nbInsert: return {"nbInsert", UiTexts::hintInsert, UiTexts::aboutInsert};
    case TNavigateBtn::nbDelete: return {"nbDelete", UiTexts::hintDelete, UiTexts::aboutDelete};
    case TNavigateBtn::nbEdit: return {"nbEdit", UiTexts::hintEdit, UiTexts::aboutEdit};
    case TNavigateBtn::nbPost: return {"nbPost", UiTexts::hintPost, UiTexts::aboutPost};
    case TNavigateBtn::nbCancel: return {"nbCancel", UiTexts::hintCancel, UiTexts::aboutCancel};
    case TNavigateBtn::nbRefresh: return {"nbRefresh", UiTexts::hintRefresh, UiTexts::aboutRefresh};
    }
    // Reached only by a value outside the cases above. The references must bind to something, so
    // the first button's texts are borrowed.
    return {"", UiTexts::hintFirst, UiTexts::aboutFirst};
}

bool isEditing(TDataSetState state)
{
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

}  // namespace

// Decides from the snapshot alone, without touching a widget or dataset. On the first of several
// rows, with bof true and eof false, First and Prior are off while Next and Last are on.
bool navigatorButtonEnabled(TNavigateBtn button, const NavigatorCondition &condition)
{
    // A dataset whose open failed can be tried again.
    if (!condition.active)
        return button == TNavigateBtn::nbRefresh && condition.reopenable;
    switch (button) {
    case TNavigateBtn::nbFirst:
    case TNavigateBtn::nbPrior: return !condition.bof;
    case TNavigateBtn::nbNext:
    case TNavigateBtn::nbLast: return !condition.eof;
    // Unlike Edit, Insert stays available while another change is pending.
    case TNavigateBtn::nbInsert: return condition.canModify;
    // Only an insert can be pending on an empty table; deleting it discards it.
    case TNavigateBtn::nbDelete: return condition.canModify && (!condition.empty || condition.editing);
    case TNavigateBtn::nbEdit: return condition.canModify && !condition.editing && !condition.empty;
    case TNavigateBtn::nbPost:
    case TNavigateBtn::nbCancel: return condition.editing;
    // A pending change has to be posted or cancelled before Refresh comes back.
    case TNavigateBtn::nbRefresh: return !condition.editing;
    }
    return false;
}

NavigatorCondition navigatorConditionOf(const TDataSet *dataSet)
{
    NavigatorCondition condition;
    if (!dataSet)
        return condition;
    // Read before the Active check, because it matters only for a dataset that is not active.
    condition.reopenable = dataSet->awaitingReopen();
    if (!dataSet->Active())
        return condition;
    condition.active = true;
    condition.editing = isEditing(dataSet->State());
    condition.bof = dataSet->Bof();
    condition.eof = dataSet->Eof();
    condition.empty = dataSet->IsEmpty();
    condition.canModify = dataSet->CanModify();
    return condition;
}

class TDBNavigator::Impl
{
public:
    // Indexed by the enumerator's value, not by place in allButtons, so each value must stay below
    // buttonCount. The widgets belong to the navigator through Qt parenthood.
    std::array<QToolButton *, buttonCount> buttons{};
    // Turns null by itself when the dataset is destroyed, which is what BtnClick's null check
    // relies on.
    QPointer<TDataSet> dataSet;
    QList<QMetaObject::Connection> dataSetLinks;
    QMetaObject::Connection sourceLink;

    void unlinkDataSet()
    {
        for (const QMetaObject::Connection &link : dataSetLinks)
            QObject::disconnect(link);
        dataSetLinks.clear();
    }
};

TDBNavigator::TDBNavigator(QWidget *parent, const QString &name) : QWidget(parent), m_impl(new Impl)
{
    setObjectName(name);
    setAccessibleName(UiTexts::navigatorName);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (TNavigateBtn kind : allButtons) {
        // The buttons take no focus, so a cell being typed in stays open.
        auto *button = new QToolButton(this);
        const ButtonLabel label = labelOf(kind);
        button->setObjectName(QLatin1String(label.name));
        button->setToolTip(label.hint);
        button->setAccessibleName(label.hint);
        button->setAccessibleDescription(label.description);
        button->setIcon(navigatorGlyph(kind, button));
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The kind is captured by value, since the loop variable is long gone when a click
        // arrives.
        connect(button, &QToolButton::clicked, this, [this, kind] { TApplication::guarded([this, kind] { BtnClick(kind); }); });
        row->addWidget(button);
        m_impl->buttons[size_t(kind)] = button;
    }
    // No dataset is followed yet, so this sets the buttons for the null case.
    updateButtons();
}

TDBNavigator::~TDBNavigator()
{
    // The handlers behind these links read m_impl, and Qt would cut them only in the base
    // destructor, after Impl is gone.
    m_impl->unlinkDataSet();
    delete m_impl;
}

void TDBNavigator::setDataSource(TDataSource *source)
{
    // Cut first, so that a source no longer in use can't switch the navigator to its dataset. On
    // the first call the handle is empty and this does nothing.
    QObject::disconnect(m_impl->sourceLink);
    m_dataSource = source;
    if (source)
        m_impl->sourceLink = connect(source, &TDataSource::dataSetChanged, this, [this](TDataSet *dataSet) { follow(dataSet); });
    // The signal tells only of later changes, so the present dataset is picked up here. A null
    // source leaves nothing followed.
    follow(source ? source->DataSet() : nullptr);
}

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    TDataSet *dataSet = m_impl->dataSet;
    if (!dataSet)
        return;
    switch (button) {
    case TNavigateBtn::nbFirst: dataSet->First(); break;
    case TNavigateBtn::nbPrior: dataSet->Prior(); break;
    case TNavigateBtn::nbNext: dataSet->Next(); break;
    case TNavigateBtn::nbLast: dataSet->Last(); break;
    case TNavigateBtn::nbInsert: dataSet->Insert(); break;
    case TNavigateBtn::nbDelete:
        // A refusal leaves the dataset untouched.
        if (ConfirmDelete())
            dataSet->Delete();
        break;
    case TNavigateBtn::nbEdit: dataSet->Edit(); break;
    case TNavigateBtn::nbPost: dataSet->Post(); break;
    case TNavigateBtn::nbCancel: dataSet->Cancel(); break;
    case TNavigateBtn::nbRefresh: dataSet->Refresh(); break;
    }
}

QAbstractButton *TDBNavigator::button(TNavigateBtn button) const
{
    return m_impl->buttons[size_t(button)];
}

void TDBNavigator::follow(TDataSet *dataSet)
{
    // The old links go before the pointer changes, so signals from the former dataset stop
    // reaching this navigator.
    m_impl->unlinkDataSet();
    m_impl->dataSet = dataSet;
    if (dataSet) {
        // Takes no arguments, which lets Qt connect it to signals of any signature.
        const auto update = [this] { TApplication::guarded([this] { updateButtons(); }); };
        m_impl->dataSetLinks = {
            connect(dataSet, &TDataSet::stateChanged, this, update),
            connect(dataSet, &TDataSet::rowsReset, this, update),
            connect(dataSet, &TDataSet::rowInserted, this, update),
            connect(dataSet, &TDataSet::readingEnded, this, update),
            connect(dataSet, &TDataSet::rowRemoved, this, update),
            connect(dataSet, &TDataSet::currentRowChanged, this, update),
            connect(dataSet, &QObject::destroyed, this, [this] { follow(nullptr); }),
        };
    }
    updateButtons();
}

void TDBNavigator::updateButtons()
{
    // One snapshot serves the whole loop, so the buttons agree with each other.
    const NavigatorCondition condition = navigatorConditionOf(m_impl->dataSet);
    for (TNavigateBtn kind : allButtons)
        m_impl->buttons[size_t(kind)]->setEnabled(navigatorButtonEnabled(kind, condition));
}
