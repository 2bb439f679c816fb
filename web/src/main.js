import { mount } from 'svelte';
import MainPage from './MainPage.svelte';
import './app.css';

mount(MainPage, { target: document.body });
