#pragma once

#include "rpc/order.h"
#include "shell/page_state.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

class LoaderState;

// The account's orders, newest as the service lists them.
class OrderListPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    // Each row: name, price, createdAt, label (the state's words), paid.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    static constexpr int pageNumber = 10;

    explicit OrderListPageState(PelarinApp& app, QObject* parent = nullptr);

    LoaderState* loader() const { return m_loader; }
    QVariantList rows() const;
    // The ribbon's words for a payment state; empty for unpaid and unknown states.
    static QString stateLabel(int state);

Q_SIGNALS:
    void rowsChanged();

protected:
    void start() override;

private:
    QCoro::Task<QList<Order>> _load();

    LoaderState* m_loader;
    QList<Order> m_orders;
};

} // namespace pelarin
