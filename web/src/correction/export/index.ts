export { ExportDialog } from './ExportDialog';
export { ExportPanel, type ExportPanelProps } from './ExportPanel';
export { ExportJob, type ExportJobContext, type ExportServices, type HeldAudio } from './exportJob';
export { EncoderClient } from './encoderClient';
export { OfflineMix, type MixedAudio } from './offlineMix';
export { mixGains, mixScale } from './mixLevels';
export { PAGE_EXPORT_SERVICES } from './pageServices';
export type { ExportOptions } from './formats';
export type { ExportTiming } from './timing';
