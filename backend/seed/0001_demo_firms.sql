-- Demo and test data: two firms, their people, clients with e-mail domains and matters
-- with keywords. The password hash comes in as the psql variable pw_hash.

insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data) values
  ('00000000-0000-4000-8000-00000000a001', 'admin@demo.corvantis.test', :'pw_hash', now(), '{"nombre":"Amparo Rivas"}'),
  ('00000000-0000-4000-8000-00000000a002', 'miembro@demo.corvantis.test', :'pw_hash', now(), '{"nombre":"Marela Quintosa"}'),
  ('00000000-0000-4000-8000-00000000b001', 'admin@norte.corvantis.test', :'pw_hash', now(), '{"nombre":"Bruno Salcedo"}'),
  ('00000000-0000-4000-8000-00000000b002', 'miembro@norte.corvantis.test', :'pw_hash', now(), '{"nombre":"Beatriz Ocampo"}'),
  ('00000000-0000-4000-8000-00000000c001', 'sinfirma@demo.corvantis.test', :'pw_hash', now(), '{"nombre":"Sara Nieto"}'),
  ('00000000-0000-4000-8000-00000000c002', 'doble@demo.corvantis.test', :'pw_hash', now(), '{"nombre":"Diego Duarte"}')
on conflict do nothing;

insert into public.firms (id, name) values
  ('00000000-0000-4000-8000-0000000f000a', 'Rivas & Quintosa Abogados'),
  ('00000000-0000-4000-8000-0000000f000b', 'Salcedo Ocampo Legal')
on conflict do nothing;

insert into public.firm_memberships (id, firm_id, user_id, status) values
  ('00000000-0000-4000-8000-0000000ae001', '00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000000a001', 'active'),
  ('00000000-0000-4000-8000-0000000ae002', '00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000000a002', 'active'),
  ('00000000-0000-4000-8000-0000000be001', '00000000-0000-4000-8000-0000000f000b', '00000000-0000-4000-8000-00000000b001', 'active'),
  ('00000000-0000-4000-8000-0000000be002', '00000000-0000-4000-8000-0000000f000b', '00000000-0000-4000-8000-00000000b002', 'active'),
  ('00000000-0000-4000-8000-0000000ce21a', '00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000000c002', 'active'),
  ('00000000-0000-4000-8000-0000000ce21b', '00000000-0000-4000-8000-0000000f000b', '00000000-0000-4000-8000-00000000c002', 'active')
on conflict do nothing;

insert into public.membership_roles (membership_id, role) values
  ('00000000-0000-4000-8000-0000000ae001', 'firm_admin'),
  ('00000000-0000-4000-8000-0000000ae002', 'member'),
  ('00000000-0000-4000-8000-0000000be001', 'firm_admin'),
  ('00000000-0000-4000-8000-0000000be002', 'member'),
  ('00000000-0000-4000-8000-0000000ce21a', 'member'),
  ('00000000-0000-4000-8000-0000000ce21b', 'member')
on conflict do nothing;

insert into public.clients (id, firm_id, legal_name, short_name, currency) values
  ('00000000-0000-4000-8000-00000c11e0a1', '00000000-0000-4000-8000-0000000f000a', 'Inversiones Andinas S.A.S.', 'Andinas', 'COP'),
  ('00000000-0000-4000-8000-00000c11e0a2', '00000000-0000-4000-8000-0000000f000a', 'Constructora Nogal Ltda.', 'Nogal', 'COP'),
  ('00000000-0000-4000-8000-00000c11e0a3', '00000000-0000-4000-8000-0000000f000a', 'Textiles del Cauca S.A.', '', 'USD'),
  ('00000000-0000-4000-8000-00000c11e0b1', '00000000-0000-4000-8000-0000000f000b', 'Grupo Boreal S.A. de C.V.', 'Boreal', 'MXN')
on conflict do nothing;

insert into public.client_domains (firm_id, client_id, domain) values
  ('00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000c11e0a1', 'andinas.com.co'),
  ('00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000c11e0a2', 'nogal.co'),
  ('00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000c11e0a3', 'textilescauca.com'),
  ('00000000-0000-4000-8000-0000000f000b', '00000000-0000-4000-8000-00000c11e0b1', 'boreal.mx')
on conflict do nothing;

insert into public.matters (id, firm_id, client_id, code, name, practice_area, responsible_membership_id, status) values
  ('00000000-0000-4000-8000-0000000a77a1', '00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000c11e0a1',
   'AND-001', 'Fusión Andinas–Pacífico', 'Corporativo', '00000000-0000-4000-8000-0000000ae001', 'active'),
  ('00000000-0000-4000-8000-0000000a77a2', '00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000c11e0a1',
   'AND-002', 'Litigio laboral Andinas', 'Laboral', null, 'active'),
  ('00000000-0000-4000-8000-0000000a77a3', '00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000c11e0a2',
   'NOG-001', 'Licencia Torre Nogal', 'Urbanístico', '00000000-0000-4000-8000-0000000ae002', 'active'),
  ('00000000-0000-4000-8000-0000000a77a4', '00000000-0000-4000-8000-0000000f000a', '00000000-0000-4000-8000-00000c11e0a2',
   'NOG-000', 'Constitución Nogal (cerrado)', 'Corporativo', null, 'closed'),
  ('00000000-0000-4000-8000-0000000a77b1', '00000000-0000-4000-8000-0000000f000b', '00000000-0000-4000-8000-00000c11e0b1',
   'BOR-001', 'Arbitraje Boreal', 'Arbitraje', '00000000-0000-4000-8000-0000000be001', 'active')
on conflict do nothing;

insert into public.matter_keywords (matter_id, keyword) values
  ('00000000-0000-4000-8000-0000000a77a1', 'fusión pacífico'),
  ('00000000-0000-4000-8000-0000000a77a1', 'due diligence'),
  ('00000000-0000-4000-8000-0000000a77a2', 'demanda laboral'),
  ('00000000-0000-4000-8000-0000000a77a3', 'torre nogal'),
  ('00000000-0000-4000-8000-0000000a77a4', 'constitución'),
  ('00000000-0000-4000-8000-0000000a77b1', 'arbitraje boreal')
on conflict do nothing;
