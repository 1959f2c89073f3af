# Makes the MSI: wixl builds it from kolvex.wxs, then msibuild adds what wixl 0.101 cannot say.
#   cmake -D WIXL=... -D MSIBUILD=... -D WXS=... -D MSI=... -D VERSION=... -D VENDOR=...
#         -D DESCRIPTION=... -D UPGRADE_CODE=... -P make_msi.cmake        (in the build folder)
# wixl takes the files named in kolvex.wxs relative to the folder it runs in.

# Codes that stay the same from one build of a version to the next: the product's is new with
# each version (Windows Installer tells versions apart by it), each component's is the same in
# every version, as Windows Installer's rules for components ask.
string(UUID product NAMESPACE ${UPGRADE_CODE} NAME "product ${VERSION}" TYPE SHA1 UPPER)
foreach(component Window Console Texts PathEntry)
    string(UUID ${component} NAMESPACE ${UPGRADE_CODE} NAME "component ${component}" TYPE SHA1 UPPER)
endforeach()

file(REMOVE ${MSI})
execute_process(
    COMMAND ${WIXL} --arch x64 -o ${MSI}
        -D Version=${VERSION} -D Vendor=${VENDOR} -D Description=${DESCRIPTION}
        -D UpgradeCode=${UPGRADE_CODE} -D ProductCode=${product}
        -D WindowGuid=${Window} -D ConsoleGuid=${Console} -D TextsGuid=${Texts} -D PathGuid=${PathEntry}
        ${WXS}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "wixl failed")
endif()

# One SQL statement on the MSI (each its own call: a ";" would split a list of them).
function(query sql)
    execute_process(COMMAND ${MSIBUILD} ${MSI} -q "${sql}" RESULT_VARIABLE failed)
    if(failed)
        file(REMOVE ${MSI})
        message(FATAL_ERROR "msibuild failed: ${sql}")
    endif()
endfunction()

# The installation's folder on the system PATH, unless ADDTOPATH=0 (or any value but 1) is
# given: appended ([~];), and on removal taken out again ("=-", "*" for the system's).
query("CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)")
query("INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'PathEntry')")
query("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)")
query("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)")
query("UPDATE `Component` SET `Condition` = 'ADDTOPATH = \"1\"' WHERE `Component` = 'PathEntry'")
# Windows Installer compares only the first three numbers of a version, and Kolvex counts in
# the fourth: an installed 1.2.0.2 must count as older than 1.2.0.3 (MajorUpgrade's
# AllowSameVersionUpgrades, which wixl lacks). The row's attributes are part of its key, so it
# is made anew: migrate the features (1), and include the maximum (512).
query("DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'")
query("INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${UPGRADE_CODE}}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')")
