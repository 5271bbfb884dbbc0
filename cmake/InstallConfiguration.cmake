# Run by "cmake --install" (the build's install script sets QM_SOURCE_DIR and QM_SESSION_SQL_MODE
# first): writes what an installation needs besides the programs, below the prefix given to the
# install (CMAKE_INSTALL_PREFIX, under DESTDIR when that is set).
#
#   bin/config/                the configuration; paths in it are relative to bin/ or absolute
#                              below the prefix. The installation's own files (qmConfig.ini,
#                              qmConnection.ini, qmDBTrans.ini, qmBackupPlan.ini) are written only
#                              when missing: an installation again keeps the connection, the
#                              services and the plan; qmDrivers.ini is the shipped one.
#   backup/                    the default folder of the backups, for its owner only
#   lib/systemd/system/        the units, with the prefix's paths (absolute)
#   share/quillmark/           session-sql-mode, the mode in which configure-connection loads the
#                              schema (installed beside it); logrotate, the rotation of the trace
#                              file (to be copied to /etc/logrotate.d)

# A relative prefix (--prefix DIR) is taken from the folder cmake --install runs in, as the
# programs' own install rules take it; the units need it absolute.
get_filename_component(qm_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(qm_root "$ENV{DESTDIR}${qm_prefix}")
set(qm_config "${qm_root}/bin/config")
file(MAKE_DIRECTORY "${qm_config}" "${qm_root}/backup" "${qm_root}/lib/systemd/system"
     "${qm_root}/share/quillmark")
file(CHMOD "${qm_root}/backup" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The values of an installation: a database "quillmark" on a MariaDB server of this computer at
# its usual port; the account is left empty until configure-connection writes it.
set(QM_DB_TITLE "Quillmark")
set(QM_DB_HOST 127.0.0.1)
set(QM_DB_DATABASE quillmark)
set(QM_DB_PORT 3306)
set(QM_DB_USER_SCRAMBLED "")
set(QM_DB_PASSWORD_SCRAMBLED "")
set(QM_BACKUP_DIR "${qm_prefix}/backup/")

foreach(name qmConfig.ini qmConnection.ini qmDBTrans.ini qmBackupPlan.ini)
  if(EXISTS "${qm_config}/${name}")
    message(STATUS "Kept: ${qm_config}/${name}")
  else()
    message(STATUS "Installing: ${qm_config}/${name}")
    configure_file("${QM_SOURCE_DIR}/config/${name}.in" "${qm_config}/${name}" @ONLY)
    if(name STREQUAL "qmConfig.ini")
      # The account's password, scrambled but not hidden, stays with the owner and the group.
      file(CHMOD "${qm_config}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    endif()
  endif()
endforeach()
message(STATUS "Installing: ${qm_config}/qmDrivers.ini")
configure_file("${QM_SOURCE_DIR}/config/qmDrivers.ini" "${qm_config}/qmDrivers.ini" COPYONLY)

foreach(unit levyguard stowclock)
  file(READ "${QM_SOURCE_DIR}/deploy/${unit}.service" text)
  string(REPLACE "/opt/quillmark/" "${qm_prefix}/" text "${text}")
  # Below a home folder the sandbox keeps the home folders readable (its folders stay writable).
  if(qm_prefix MATCHES "^/(home|root|run/user)(/|$)")
    string(REPLACE "\nProtectHome=yes\n" "\nProtectHome=read-only\n" text "${text}")
  endif()
  message(STATUS "Installing: ${qm_root}/lib/systemd/system/${unit}.service")
  file(WRITE "${qm_root}/lib/systemd/system/${unit}.service" "${text}")
endforeach()

message(STATUS "Installing: ${qm_root}/share/quillmark/logrotate")
file(READ "${QM_SOURCE_DIR}/deploy/quillmark.logrotate" text)
file(WRITE "${qm_root}/share/quillmark/logrotate" "${text}")

message(STATUS "Installing: ${qm_root}/share/quillmark/session-sql-mode")
file(WRITE "${qm_root}/share/quillmark/session-sql-mode" "${QM_SESSION_SQL_MODE}\n")
