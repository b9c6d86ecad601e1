// Answers the next modal dialog of type T as the user would: answer sees it,
// and a dialog still open afterwards is rejected. A dialog that does not come
// within five seconds is never waited on, so a test that expected one fails
// instead of hanging.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <utility>

template <class T>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T*)> answer) : m_answer(std::move(answer)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    bool Answered() const { return m_bAnswered; }

private:
    void Poll() {
        T* pDialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (pDialog == nullptr) {
            if (++m_nPolls > 500) m_timer.stop();
            return;
        }
        m_timer.stop();
        m_bAnswered = true;
        m_answer(pDialog);
        if (pDialog->isVisible()) pDialog->reject();
    }

    std::function<void(T*)> m_answer;
    QTimer m_timer;
    int m_nPolls = 0;
    bool m_bAnswered = false;
};
