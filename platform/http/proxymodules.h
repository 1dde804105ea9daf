#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// libproxy loads every settings module it finds when its factory is made, the runner of
// configuration scripts (PAC, WPAD) among them, whose JavaScript engine takes longer to load
// than the rest of the network libraries together. Where no script can apply, the factory is
// made without modules; it reads the environment by itself either way.

// Reads one environment variable (empty when unset).
using EnvironmentVariable = std::function<QByteArray(const char *name)>;

// Whether a lookup may have to run a configuration script: the environment names one, a
// module of `moduleFiles` (the file names in libproxy's module folder) may read settings of
// this session that name one, or the folder was not there to be read (`folderRead` false).
bool mayNeedConfigurationScript(const EnvironmentVariable &environment, const QStringList &moduleFiles,
                                bool folderRead);

// Called first in main, while the process has one thread (setting a variable is unsafe once
// others may read the environment): where no script can apply, points libproxy at no modules.
// A module folder the user set is left as it is. `moduleFolder` is where libproxy looks by
// default.
void leaveOutUnneededProxyModules(const QString &moduleFolder);
void leaveOutUnneededProxyModules();

// Once the factory is made: takes that setting back, so that programs started later find the
// environment as it was. Safe beside threads that read the environment: the C library frees
// nothing when a variable goes, and the setting, added first thing, stays the last entry
// unless a variable was added since, so at most such a late one moves under a reader.
void restoreProxyModules();
