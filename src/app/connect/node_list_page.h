#pragma once

#include "node/node.h"
#include "shell/page_state.h"

#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace pelarin {

class LoaderState;

// The service's nodes. Closes with the picked node, with true when the user
// wants a membership for a members-only node, or with nothing.
class NodeListPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    // Each row: id, name, features, iconUri, selected, badge (members only
    // and the account is not a member).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // By node id (as text): text (the measured figure, "超时", or the
    // service's figure until there is one) and band (0 the service's figure,
    // 1 quick, 2 fair, 3 slow or failed). Apart from the rows, so that a
    // figure arriving rebinds one label instead of rebuilding every card.
    Q_PROPERTY(QVariantMap figures READ figures NOTIFY figuresChanged)

public:
    static constexpr int pageNumber = 6;
    static inline const QString timeoutText = QStringLiteral("超时");
    // Upper bounds of the quick and the fair band, in ms.
    static constexpr int quickBelow = 150;
    static constexpr int fairBelow = 300;

    explicit NodeListPageState(PelarinApp& app, QObject* parent = nullptr);

    // Between the list's arrival and the probes' start, so that its cards are drawn first.
    std::chrono::milliseconds measureDelay{100};
    // Figures are drawn at most this often.
    std::chrono::milliseconds figuresPeriod{200};
    ~NodeListPageState() override;

    LoaderState* loader() const { return m_loader; }
    QVariantList rows() const;
    QVariantMap figures() const { return m_figures; }
    qint64 selectedId() const { return m_selectedId; }
    const QList<Node>& nodes() const { return m_nodes; }

    // The refresh symbol skips the response cache and measures every node
    // again; the error view's retry does neither.
    Q_INVOKABLE void refresh(bool noCache = false);
    Q_INVOKABLE void pick(int index);

Q_SIGNALS:
    void rowsChanged();
    void figuresChanged();

protected:
    void start() override;
    // Leaving the page ends the probes in flight.
    void detached() override;

private:
    QCoro::Task<QList<Node>> _update(bool noCache = false);
    void _measure(bool again);
    void _updateFigures();
    QCoro::Task<> _pick(Node node);

    LoaderState* m_loader;
    qint64 m_selectedId = -1;
    QList<Node> m_nodes;
    bool m_isVip = false; // read once per list
    bool m_measuring = false;
    QVariantMap m_figures;
    bool m_figuresDue = false;
};

} // namespace pelarin
