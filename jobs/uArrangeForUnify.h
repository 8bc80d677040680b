#pragma once
// Puts the sources of one unified book in order before it is queued.

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QListWidget;

namespace qm {

class TfArrangeForUnify : public QDialog {
public:
    TfArrangeForUnify(QWidget* parent, const std::vector<std::string>& files,
                      const std::string& languageFile);

    void actMoveUpExecute();
    void actMoveDownExecute();
    void actOkExecute() { btOkClick(); }
    void btOkClick() { accept(); }
    void btCancelClick() { reject(); }
    std::vector<std::string> Files() const;

    // The files in the order the user chose; nothing when cancelled.
    static std::optional<std::vector<std::string>> Arrange(QWidget* parent,
                                                           const std::vector<std::string>& files,
                                                           const std::string& languageFile);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* lboxFiles;
};

} // namespace qm
