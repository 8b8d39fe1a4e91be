# The functions the library exports, and nothing else: the eight of the
# default target, the target handles and the status catalogue: what the
# export checks of the shared library and of the DLL compare against.
set(dmtevbus_exported_functions
  dmTEVBusCreateInstance
  dmTEVBusDeleteInstance
  dmTEVBusGetConfigurationData
  dmTEVBusSetConfigurationData
  dmTEVBusStartFirmwareDownload
  dmTEVBusWriteFirmware
  dmTEVBusStopFirmwareDownload
  dmTEVBusSupportsFirmwareDownload
  dmTEVBusOpenTarget
  dmTEVBusCloseTarget
  dmTEVBusSetTargetTimeout
  dmTEVBusTargetGetConfigurationData
  dmTEVBusTargetSetConfigurationData
  dmTEVBusTargetSupportsFirmwareDownload
  dmTEVBusTargetStartFirmwareDownload
  dmTEVBusTargetWriteFirmware
  dmTEVBusTargetStopFirmwareDownload
  dmTEVBusTargetFlash
  dmTEVBusTargetFlashEx
  dmTEVBusTargetLastHttpStatus
  dmTEVBusStatusName
  dmTEVBusStatusText)
