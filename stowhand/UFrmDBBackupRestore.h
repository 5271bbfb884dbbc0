// Stowhand's main window: backing up or restoring the database now, and the weekly plan for the
// automatic backups that Stowclock runs.
//
// The window holds the backup and restore engine from its creation to its destruction. Start
// runs the chosen operation on database 1 with the progress form shown over the window; Save
// writes the plan INI named by the transfer configuration (it must exist: nothing creates it),
// with the services marked RESTARTFORPLAN stopped while the file is written.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/forms/Forms.h"

class CDbTransMgr;

class TFrmDBBackupRestore : public TForm {
 public:
  // Creates the engine. Without a factory it is CDbTransMgr on `rootDirOverride` (the
  // installation root with a trailing separator; empty for GetRootDir, as the program passes).
  using TTransMgrFactory = std::function<std::unique_ptr<CDbTransMgr>(const std::string& rootDir)>;
  explicit TFrmDBBackupRestore(std::string rootDirOverride = "", TTransMgrFactory factory = {});
  ~TFrmDBBackupRestore() override;

  TLabel* Label1;
  TPageControl* pcBackupRestore;
  TTabSheet* tsBackupRestore;
  TPanel* pnlBackupRestore;
  TRadioButton* rdbBackup;
  TRadioButton* rdbRestore;
  TLabel* lblPath;
  TEdit* txtPath;
  TButton* cmdSearchPath;
  TButton* cmdStart;
  TTabSheet* tsBackupPlan;
  TPanel* pnlBackupPlan;
  TCheckBox* chkAutoBackupActive;
  TGroupBox* grpBackupPlan;
  TLabel* lblBackupFile;
  TEdit* txtBackupFile;
  TButton* cmdBackupFileSearch;
  TLabel* lblBackupTime;
  TTimeEdit* txtBackupTime;
  TLabel* lblBackupTimeDesc;
  TLabel* lblBackupDays;
  TCheckBox* chkBackupDayMo;
  TCheckBox* chkBackupDayTu;
  TCheckBox* chkBackupDayWe;
  TCheckBox* chkBackupDayTh;
  TCheckBox* chkBackupDayFr;
  TCheckBox* chkBackupDaySa;
  TCheckBox* chkBackupDaySu;
  TButton* cmdBackupPlanSave;
  TOpenDialog* dlgPathSearch;
  TSaveDialog* dlgPathSave;

  // Handlers.
  void FormCreate(TObject& Sender);
  void FormDestroy(TObject& Sender);
  void rdbBackupRestoreClick(TObject& Sender);
  void cmdSearchPathClick(TObject& Sender);
  void cmdStartClick(TObject& Sender);
  void cmdBackupFileSearchClick(TObject& Sender);
  void chkAutoBackupActiveClick(TObject& Sender);
  void cmdBackupPlanSaveClick(TObject& Sender);

  // Reads the plan INI into the plan page (nothing when the file does not exist).
  void LoadPlan();
  // Writes the plan page into the plan INI (nothing when the file does not exist). A failed
  // write is raised after the services have been started again.
  void SavePlan();

  // The engine; EPlain when it could not be created.
  CDbTransMgr& TransMgr() const;
  // The seven weekday boxes, Monday first.
  TCheckBox* DayBox(int weekday) const;  // 1 Monday .. 7 Sunday
  // A chosen file name with ".bak" appended unless it already ends so (in any case).
  static std::string WithBakExtension(const std::string& name);

 protected:
  // The services marked RESTARTFORPLAN, around the writing of the plan.
  virtual void StopPlanServices();
  virtual void StartPlanServices();

 private:
  std::string DefaultFile() const;

  std::string rootDirOverride_;
  TTransMgrFactory factory_;
  std::unique_ptr<CDbTransMgr> transMgr_;
  std::unique_ptr<TOpenDialog> openDialog_;
  std::unique_ptr<TSaveDialog> saveDialog_;
};
