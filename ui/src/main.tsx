import { installElectronAPI } from './shell/electronAPI';

installElectronAPI();
