-- Demo billing data: the first firm's tax id and address, its people as timekeepers with
-- hourly rates, and its clients' LEDES and tax details, so that the demo can bill approved
-- time. The second firm has none, as a firm that has not set billing up.

update public.firms
   set legal_name = 'Rivas & Quintosa Abogados S.A.S.', tax_id = '900123456-7',
       address_1 = 'Carrera 7 # 71-21', address_2 = 'Torre B, oficina 1204', city = 'Bogotá',
       region = 'Cundinamarca', postcode = '110231', country = 'CO'
 where id = '00000000-0000-4000-8000-0000000f000a' and tax_id is null;

update public.firm_memberships m
   set timekeeper_id = v.tk, classification = v.cls
  from (values ('00000000-0000-4000-8000-0000000ae001'::uuid, 'ARIVAS', 'PARTNR'),
               ('00000000-0000-4000-8000-0000000ae002'::uuid, 'MQUINTOSA', 'ASSOC')) v(id, tk, cls)
 where m.id = v.id and m.classification is null;

insert into public.member_rates (membership_id, currency, hourly_rate) values
  ('00000000-0000-4000-8000-0000000ae001', 'COP', 650000),
  ('00000000-0000-4000-8000-0000000ae001', 'USD', 180),
  ('00000000-0000-4000-8000-0000000ae002', 'COP', 320000),
  ('00000000-0000-4000-8000-0000000ae002', 'USD', 90)
on conflict do nothing;

update public.clients c
   set ledes_client_id = v.ledes, tax_id = v.nit, city = v.city, country = 'CO', tax_percent = v.tax
  from (values ('00000000-0000-4000-8000-00000c11e0a1'::uuid, 'ANDINAS', '860001234-5', 'Medellín', 19.00),
               ('00000000-0000-4000-8000-00000c11e0a2'::uuid, 'NOGAL', '830045678-1', 'Bogotá', 19.00),
               ('00000000-0000-4000-8000-00000c11e0a3'::uuid, 'TEXTILES', '891500987-3', 'Popayán', null))
         v(id, ledes, nit, city, tax)
 where c.id = v.id and c.tax_id is null;
